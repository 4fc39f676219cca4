#pragma once

#include <cstdint>
#include <vector>

#include "radio/dfm/frame.h"

namespace radio::test {

// What a DFM sends in one second, in the units it sends them.
struct DfmSecond {
    int counter = 0;
    uint32_t satellites = 0;  // one bit per satellite used
    int milliseconds = 0;
    int32_t lat = 0, lon = 0;  // 1e-7 degrees
    int32_t alt = 0;           // cm
    uint16_t vel_h = 0, heading = 0;
    int16_t vel_v = 0;
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
};

// The data blocks of a second, in the order the sonde sends them.
std::vector<dfm::DataBlock> dfm_data_blocks(const DfmSecond& second);

// A frame as sent: header, then the blocks, Hamming coded and interleaved (0/1 per bit).
std::vector<uint8_t> dfm_frame_bits(const dfm::ConfigBlock& config, const dfm::DataBlock& first,
                                    const dfm::DataBlock& second);

// The frames for a list of configuration blocks and data blocks, two data blocks a frame; the
// list that runs out first is continued from its start.
std::vector<std::vector<uint8_t>> dfm_frames(const std::vector<dfm::ConfigBlock>& configs,
                                             const std::vector<dfm::DataBlock>& data);

// The configuration cycle of a sonde whose highest channel is serial_channel: measurement
// channels 0 and 1 every third block, the others in turn.
std::vector<dfm::ConfigBlock> dfm_config_cycle(int serial_channel,
                                               const std::vector<uint32_t>& serial_values,
                                               const uint32_t measurements[6]);

// Manchester chips for bits: 1 -> 1 0, 0 -> 0 1.
std::vector<uint8_t> manchester_encode(const std::vector<uint8_t>& bits);

}  // namespace radio::test

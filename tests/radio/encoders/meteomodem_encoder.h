#pragma once

#include <cstdint>
#include <vector>

namespace radio::test {

// What an M10 sends, in the units it sends them.
struct M10Values {
    int16_t vel_east = 0, vel_north = 0, vel_up = 0;  // 1/200 m/s
    uint32_t time_of_week_ms = 0;
    int32_t lat = 0, lon = 0;  // 360/2^32 degrees
    int32_t alt_mm = 0;
    uint8_t sats = 0;
    uint16_t week = 0;
    uint8_t serial_bytes[5] = {};  // frame bytes 0x5d..0x61
};

// What an M20 sends.
struct M20Values {
    uint16_t temperature_raw = 0;                     // range (4 bits) and ADC (12 bits)
    uint32_t alt_cm = 0;                              // 24 bits
    int16_t vel_east = 0, vel_north = 0, vel_up = 0;  // cm/s
    uint32_t time_of_week_s = 0;                      // 24 bits
    uint8_t serial_bytes[3] = {};                     // frame bytes 0x12..0x14
    uint8_t counter = 0;
    int32_t lat = 0, lon = 0;  // 1e-6 degrees
    uint16_t week = 0;
};

// Whole frames with their check; filler bytes take a fixed pattern.
std::vector<uint8_t> m10_frame(const M10Values& values);
std::vector<uint8_t> m20_frame(const M20Values& values);

// The bits of bytes, the first bit of each byte highest.
std::vector<uint8_t> bytes_to_bits(const std::vector<uint8_t>& bytes);

}  // namespace radio::test

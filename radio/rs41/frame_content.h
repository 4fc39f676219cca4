#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "radio/rs41/calibration.h"
#include "radio/rs41/geodesy.h"

namespace radio::rs41 {

// What the blocks of one corrected, descrambled frame say. Only blocks whose CRC holds (and
// whose length is the one their type has) contribute: a member is empty rather than wrong.
struct FrameContent {
    std::optional<int> frame;
    std::optional<std::string> serial;
    std::optional<double> batt;  // volts
    std::optional<std::string> subtype;
    bool encrypted = false;
    std::optional<std::string> datetime;
    std::optional<Geodetic> position;
    std::optional<GroundMotion> motion;
    std::optional<int> sats;
    std::optional<double> temp;
    std::optional<double> humidity;  // percent
    std::optional<int> burst_timer;  // seconds left, once the sonde counts down
    std::optional<std::string> aux;  // extra data as hex
    int good_blocks = 0;
    int bad_blocks = 0;
};

// Reads the blocks of a frame of `length` bytes; the status block's calibration piece goes into
// `calibration`, which temperature and model then draw on.
FrameContent readBlocks(const uint8_t* frame, size_t length, Calibration& calibration);

}  // namespace radio::rs41

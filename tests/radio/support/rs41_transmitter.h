#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// An RS41 as the tests need one: frames assembled from known values, every block's CRC and the
// Reed-Solomon parity computed, scrambled, and laid out one a second as the sonde sends them.
namespace radio::test {

struct SondeValues {
    std::string serial = "T1234567";
    int frame = 100;
    double batt = 2.9;
    uint32_t gps_week = 2300;
    uint32_t tow_ms = 100000000;
    double lat = 48.0, lon = 11.0, alt = 1000.0;  // WGS84
    double east = 3.0, north = 4.0, up = 5.0;     // m/s
    int sats = 9;
    // The temperature sensor's three counts (sensor, low and high reference).
    uint32_t temp_counts[3] = {0, 0, 0};
    // The humidity sensor's three counts (sensor, low and high reference capacitor), then those
    // of the temperature sensor on it.
    uint32_t humidity_counts[3] = {0, 0, 0};
    uint32_t humidity_temp_counts[3] = {0, 0, 0};
    std::vector<uint8_t> aux;  // extra data: an extended frame when not empty
    bool encrypted = false;    // an encrypted block in place of the GPS blocks
};

// Calibration, 51 pieces of 16 bytes, sent one a frame (piece = frame % 51).
using CalibrationBytes = std::array<uint8_t, 51 * 16>;

// The frame of `v` before scrambling: 320 bytes, or 518 with extra data.
std::vector<uint8_t> plainFrame(const SondeValues& v, const CalibrationBytes& calibration);

// The frame's bits on the air: scrambled, least significant bit of each byte first.
std::vector<uint8_t> airBits(const std::vector<uint8_t>& plain);

// One second of air time per frame: alternating bits, then the frame.
std::vector<uint8_t> transmission(const std::vector<std::vector<uint8_t>>& frames_bits);

}  // namespace radio::test

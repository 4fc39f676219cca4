#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "radio/m10/gps_time.h"

namespace radio::meteomodem {

// What one frame of an M10 or an M20 tells.
struct Telemetry {
    std::string type;    // "M10" or "M20"
    std::string serial;  // as printed on the sonde: NNN-N-NNNNN
    std::optional<int> frame;
    UtcTime time;
    double lat = 0, lon = 0, alt = 0;
    double vel_h = 0, heading = 0, vel_v = 0;
    std::optional<int> sats;
    std::optional<double> temp;  // °C
};

// Both kinds start a frame with its length less one, then its kind.
constexpr size_t kM10FrameBytes = 101;
constexpr uint8_t kM10Start[] = {0x64, 0x9f, 0x20};
constexpr size_t kM20FrameBytes = 70;
constexpr uint8_t kM20Start[] = {0x45, 0x20};

// Reads a whole frame (kM10FrameBytes / kM20FrameBytes bytes, starting with the start bytes);
// empty when its check fails or a value is out of any possible range.
std::optional<Telemetry> read_m10(const uint8_t* frame);
std::optional<Telemetry> read_m20(const uint8_t* frame);

// Speed and heading from the east and north velocities.
void set_ground_velocity(Telemetry& t, double east, double north);

}  // namespace radio::meteomodem

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "radio/dfm/frame.h"

namespace radio::dfm {

// One second of GPS data, with whatever of the serial, subtype and temperature is known by then.
struct Telemetry {
    std::optional<std::string> serial;   // "DFM-" and the number; empty until all pieces came
    std::optional<std::string> subtype;  // "DFM06", "DFM09", ...; empty until known
    int frame = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    double lat = 0, lon = 0, alt = 0;
    double vel_h = 0, heading = 0, vel_v = 0;
    int sats = 0;
    std::optional<double> temp;  // °C
    int corrected_bits = 0;      // over the blocks that made this second
};

// What the data blocks hold, by the type in their last nibble.
enum DataType : uint8_t {
    kCounter = 0x0,    // bits 24..31: the frame counter
    kTime = 0x1,       // bits 0..31: satellites used, one bit each; 32..47: UTC milliseconds
    kLatitude = 0x2,   // 0..31: latitude (1e-7 degrees); 32..47: speed (cm/s)
    kLongitude = 0x3,  // 0..31: longitude (1e-7 degrees); 32..47: heading (0.01 degrees)
    kAltitude = 0x4,   // 0..31: altitude (cm); 32..47: climb (cm/s, signed)
    kDate = 0x8,       // 0..11 year, 12..15 month, 16..20 day, 21..25 hour, 26..31 minute
};

// The configuration part cycles through numbered channels: measurements in channels 0..5, and
// in the highest channel the serial, whose number also tells the subtype.
class TelemetryReader {
  public:
    // Takes one frame's blocks; returns a second's telemetry when the frame completes one.
    std::optional<Telemetry> read(const Blocks& blocks);

  private:
    struct Gps {
        std::optional<int> counter;
        std::optional<uint32_t> satellites;
        std::optional<int> milliseconds;
        std::optional<double> lat, vel_h, lon, heading, alt, vel_v;
        int corrected_bits = 0;
    };

    void read_config(const ConfigBlock& config);
    std::optional<Telemetry> read_data(const DataBlock& data);
    int serial_channel() const;
    std::optional<std::string> serial() const;
    std::optional<std::string> subtype() const;
    std::optional<double> temperature() const;

    Gps gps_;
    std::optional<uint8_t> last_type_;
    struct Half {
        std::optional<uint16_t> candidate, confirmed;
    };
    std::array<int, 16> seen_{};                      // configuration blocks heard per channel
    std::array<std::optional<uint32_t>, 16> last_{};  // the last value per channel
    std::array<bool, 16> repeated_{};                 // the last value came twice in a row
    // The serial's halves per channel: the high 16 bits and the low 16 bits.
    std::array<Half, 16> high_{}, low_{};
};

}  // namespace radio::dfm

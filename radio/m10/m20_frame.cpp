#include <cmath>
#include <cstdio>

#include "radio/bits/big_endian.h"
#include "radio/m10/checksum.h"
#include "radio/m10/telemetry.h"

namespace radio::meteomodem {
namespace {

// Where an M20 frame keeps its values (big-endian unless said otherwise).
constexpr size_t kTemperature = 0x04;   // uint16, little-endian: range (4 bits), ADC (12 bits)
constexpr size_t kAltitude = 0x08;      // uint24, cm
constexpr size_t kVelocityEast = 0x0b;  // int16, cm/s; north follows
constexpr size_t kTimeOfWeek = 0x0f;    // uint24, s
constexpr size_t kSerial = 0x12;        // uint8 (bit 7: middle group - 1) + uint16 little-endian
constexpr size_t kCounter = 0x15;       // uint8
constexpr size_t kVelocityUp = 0x18;    // int16, cm/s
constexpr size_t kLatitude = 0x1c;      // int32, 1e-6 degrees; longitude follows
constexpr size_t kWeek = 0x26;          // uint16
constexpr size_t kCheck = kM20FrameBytes - 2;

// The thermistor sits in a divider whose series and parallel resistors the range selects; its
// resistance gives the temperature through a Steinhart-Hart polynomial in ln R.
std::optional<double> temperature(const uint8_t* p) {
    const unsigned raw = p[0] | p[1] << 8;
    const unsigned range = raw >> 12;
    if (range > 2) return std::nullopt;
    const double series[3] = {12.1e3, 36.5e3, 475.0e3};
    const double parallel[3] = {0, 330.0e3, 2e6};
    const double x = (raw & 0x0fffu) / 4095.0;
    double resistance;
    if (range == 0) {
        if (x >= 1) return std::nullopt;
        resistance = x * series[0] / (1 - x);
    } else {
        const double denominator = parallel[range] - x * (series[range] + parallel[range]);
        if (std::fabs(denominator) < 1e-6) return std::nullopt;
        resistance = x * series[range] * parallel[range] / denominator;
    }
    if (!(resistance > 0)) return std::nullopt;
    const double l = std::log(resistance);
    const double inverse =
        1.07303516e-03 + l * (2.41296733e-04 + l * (2.26744154e-06 + l * 6.52855181e-08));
    const double celsius = 1.0 / inverse - 273.15;
    if (!(celsius > -100 && celsius < 60)) return std::nullopt;
    return celsius;
}

}  // namespace

std::optional<Telemetry> read_m20(const uint8_t* f) {
    if (f[0] != kM20Start[0] || f[1] != kM20Start[1]) return std::nullopt;
    if (frame_check(f, kCheck) != be_unsigned(f + kCheck, 2)) return std::nullopt;
    Telemetry t;
    t.type = "M20";
    t.lat = be_signed(f + kLatitude, 4) * 1e-6;
    t.lon = be_signed(f + kLatitude + 4, 4) * 1e-6;
    t.alt = be_unsigned(f + kAltitude, 3) / 100.0;
    if (std::fabs(t.lat) > 90 || std::fabs(t.lon) > 180) return std::nullopt;
    set_ground_velocity(t, be_signed(f + kVelocityEast, 2) / 100.0,
                        be_signed(f + kVelocityEast + 2, 2) / 100.0);
    t.vel_v = be_signed(f + kVelocityUp, 2) / 100.0;
    const uint32_t seconds = be_unsigned(f + kTimeOfWeek, 3);
    if (seconds >= 604800u) return std::nullopt;
    t.time = utc_from_gps(static_cast<int>(be_unsigned(f + kWeek, 2)), seconds);
    t.frame = f[kCounter];
    t.temp = temperature(f + kTemperature);
    char serial[32];
    std::snprintf(serial, sizeof serial, "%03u-%u-%05u", f[kSerial] & 0x7fu, 1u + (f[kSerial] >> 7),
                  f[kSerial + 1] | f[kSerial + 2] << 8u);
    t.serial = serial;
    return t;
}

}  // namespace radio::meteomodem

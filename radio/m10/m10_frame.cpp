#include <cmath>
#include <cstdio>

#include "radio/bits/big_endian.h"
#include "radio/m10/checksum.h"
#include "radio/m10/telemetry.h"

namespace radio::meteomodem {
namespace {

// Where an M10 frame keeps its values (big-endian unless said otherwise).
constexpr size_t kVelocityEast = 0x04;  // int16, 1/200 m/s; north and up follow
constexpr size_t kTimeOfWeek = 0x0a;    // uint32, ms
constexpr size_t kLatitude = 0x0e;      // int32, 360/2^32 degrees; longitude follows
constexpr size_t kAltitude = 0x16;      // int32, mm
constexpr size_t kSatellites = 0x1e;    // uint8
constexpr size_t kWeek = 0x20;          // uint16
constexpr size_t kSerialMiddle = 0x5d;  // uint8: the serial's middle group
constexpr size_t kSerialFirst = 0x5f;   // uint8: year digit (high nibble), month (low nibble)
constexpr size_t kSerialLast = 0x60;    // uint16, little-endian: 3 bits x 10000 + 13 bits
constexpr size_t kCheck = kM10FrameBytes - 2;

}  // namespace

void set_ground_velocity(Telemetry& t, double east, double north) {
    t.vel_h = std::hypot(east, north);
    double heading = std::atan2(east, north) * 180.0 / M_PI;
    if (heading < 0) heading += 360.0;
    t.heading = heading;
}

std::optional<Telemetry> read_m10(const uint8_t* f) {
    if (f[0] != kM10Start[0] || f[1] != kM10Start[1]) return std::nullopt;
    if (frame_check(f, kCheck) != be_unsigned(f + kCheck, 2)) return std::nullopt;
    Telemetry t;
    t.type = "M10";
    const double degrees_per_unit = 360.0 / 4294967296.0;
    t.lat = be_signed(f + kLatitude, 4) * degrees_per_unit;
    t.lon = be_signed(f + kLatitude + 4, 4) * degrees_per_unit;
    t.alt = be_signed(f + kAltitude, 4) / 1000.0;
    if (std::fabs(t.lat) > 90) return std::nullopt;
    set_ground_velocity(t, be_signed(f + kVelocityEast, 2) / 200.0,
                        be_signed(f + kVelocityEast + 2, 2) / 200.0);
    t.vel_v = be_signed(f + kVelocityEast + 4, 2) / 200.0;
    t.sats = f[kSatellites];
    const uint32_t ms = be_unsigned(f + kTimeOfWeek, 4);
    if (ms >= 604800000u) return std::nullopt;
    t.time = utc_from_gps(static_cast<int>(be_unsigned(f + kWeek, 2)), ms / 1000.0);
    const unsigned last = f[kSerialLast] | f[kSerialLast + 1] << 8;
    char serial[32];
    std::snprintf(serial, sizeof serial, "%u%02u-%u-%u%04u", f[kSerialFirst] >> 4,
                  f[kSerialFirst] & 0x0fu, f[kSerialMiddle], (last >> 13) & 7u, last & 0x1fffu);
    t.serial = serial;
    return t;
}

}  // namespace radio::meteomodem

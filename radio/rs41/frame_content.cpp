#include "radio/rs41/frame_content.h"

#include <cstdio>

#include "radio/rs41/crc16.h"
#include "radio/rs41/frame_layout.h"
#include "radio/rs41/gps_time.h"

namespace radio::rs41 {
namespace {

uint32_t u16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
uint32_t u24(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16);
}
uint32_t u32(const uint8_t* p) {
    return u24(p) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t i32(const uint8_t* p) {
    return static_cast<int32_t>(u32(p));
}
int16_t i16(const uint8_t* p) {
    return static_cast<int16_t>(u16(p));
}

// Blocks of a fixed size; a block of one of these types with another length is not trusted.
int expectedLength(uint8_t id) {
    switch (id) {
        case kStatusBlock:
            return 0x28;
        case kMeasurementBlock:
            return 0x2A;
        case kGpsPositionBlock:
            return 0x15;
        case kGpsInfoBlock:
            return 0x1E;
        default:
            return -1;
    }
}

// The calibration piece whose first two bytes count down the seconds to the burst timer's end
// once it runs; until then they hold 0xFFFF.
constexpr int kBurstCountdownPiece = 0x32;
constexpr uint32_t kCountdownIdle = 0xFFFF;

bool printableSerial(const uint8_t* p) {
    for (int i = 0; i < 8; ++i)
        if (p[i] < 0x21 || p[i] > 0x7E) return false;
    return true;
}

void readStatus(const uint8_t* d, FrameContent& out, Calibration& calibration) {
    out.frame = static_cast<int>(u16(d));
    if (printableSerial(d + 2)) out.serial = std::string(reinterpret_cast<const char*>(d + 2), 8);
    out.batt = d[10] / 10.0;
    if (!out.serial) return;
    calibration.add(*out.serial, d[0x17], d + 0x18);
    // The countdown is right in the frame that carries it and stale after: shown there only.
    if (d[0x17] == kBurstCountdownPiece && u16(d + 0x18) != kCountdownIdle)
        out.burst_timer = static_cast<int>(u16(d + 0x18));
}

void readPosition(const uint8_t* d, FrameContent& out) {
    const double x = i32(d) / 100.0, y = i32(d + 4) / 100.0, z = i32(d + 8) / 100.0;
    out.sats = d[18];
    // A sonde without a fix sends zeros: no position rather than the centre of the Earth.
    if (x == 0 && y == 0 && z == 0) return;
    const Geodetic g = ecefToWgs84(x, y, z);
    out.position = g;
    out.motion = groundMotion(g, i16(d + 12) / 100.0, i16(d + 14) / 100.0, i16(d + 16) / 100.0);
}

std::string hex(const uint8_t* d, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Raw readings: the temperature sensor and its two references, then the humidity sensor and
// its two, then the temperature sensor on the humidity sensor and its two; 24 bits each.
void readMeasurement(const uint8_t* d, const Calibration& calibration, FrameContent& out) {
    uint32_t counts[9];
    for (int i = 0; i < 9; ++i) counts[i] = u24(d + 3 * i);
    out.temp = calibration.temperature(counts[0], counts[1], counts[2]);
    if (out.temp) out.humidity = calibration.humidity(counts + 3, counts + 6, *out.temp);
}

}  // namespace

FrameContent readBlocks(const uint8_t* frame, size_t length, Calibration& calibration) {
    FrameContent out;
    const uint8_t* measurement = nullptr;
    size_t pos = kBlocksOffset;
    while (pos + 4 <= length) {
        const uint8_t id = frame[pos];
        const size_t len = frame[pos + 1];
        if (pos + 4 + len > length) break;
        const uint8_t* d = frame + pos + 2;
        const bool sound = crc16(d, len) == u16(d + len) &&
                           (expectedLength(id) < 0 || expectedLength(id) == static_cast<int>(len));
        pos += 4 + len;
        if (!sound) {
            ++out.bad_blocks;
            continue;
        }
        ++out.good_blocks;
        switch (id) {
            case kStatusBlock:
                readStatus(d, out, calibration);
                break;
            case kMeasurementBlock:
                measurement = d;
                break;
            case kGpsPositionBlock:
                readPosition(d, out);
                break;
            case kGpsInfoBlock:
                out.datetime = utcFromGps(u16(d), u32(d + 2));
                break;
            case kExtraDataBlock:
                out.aux = hex(d, len);
                break;
            case kEncryptedBlock:
                out.encrypted = true;
                break;
            default:
                break;
        }
    }
    // The measurement needs this frame's calibration piece, which may follow it.
    if (measurement && out.serial) readMeasurement(measurement, calibration, out);
    if (out.encrypted)
        out.subtype = "RS41-SGM";
    else if (out.frame)
        out.subtype = calibration.model();
    return out;
}

}  // namespace radio::rs41

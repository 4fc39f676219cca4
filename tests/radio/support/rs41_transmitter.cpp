#include "rs41_transmitter.h"

#include <cmath>
#include <cstring>

#include "radio/rs41/crc16.h"
#include "radio/rs41/frame_layout.h"
#include "radio/rs41/geodesy.h"
#include "radio/rs41/reed_solomon.h"
#include "radio/rs41/scrambler.h"

namespace radio::test {
namespace {

using namespace radio::rs41;

void le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends block `id` with `data`, its length and CRC; returns the offset after it.
size_t putBlock(std::vector<uint8_t>& f, size_t at, uint8_t id, const std::vector<uint8_t>& data) {
    f[at] = id;
    f[at + 1] = static_cast<uint8_t>(data.size());
    std::memcpy(&f[at + 2], data.data(), data.size());
    le(&f[at + 2 + data.size()], crc16(data.data(), data.size()), 2);
    return at + 4 + data.size();
}

std::vector<uint8_t> statusBlock(const SondeValues& v, const CalibrationBytes& cal) {
    std::vector<uint8_t> d(0x28, 0);
    le(&d[0], static_cast<uint64_t>(v.frame), 2);
    std::memcpy(&d[2], v.serial.data(), std::min<size_t>(8, v.serial.size()));
    d[10] = static_cast<uint8_t>(std::lround(v.batt * 10));
    const int piece = v.frame % 51;
    d[0x16] = 50;
    d[0x17] = static_cast<uint8_t>(piece);
    std::memcpy(&d[0x18], &cal[static_cast<size_t>(piece) * 16], 16);
    return d;
}

std::vector<uint8_t> measurementBlock(const SondeValues& v) {
    std::vector<uint8_t> d(0x2A, 0);
    for (int i = 0; i < 3; ++i) {
        le(&d[3 * i], v.temp_counts[i], 3);
        le(&d[9 + 3 * i], v.humidity_counts[i], 3);
        le(&d[18 + 3 * i], v.humidity_temp_counts[i], 3);
    }
    return d;
}

std::vector<uint8_t> gpsInfoBlock(const SondeValues& v) {
    std::vector<uint8_t> d(0x1E, 0);
    le(&d[0], v.gps_week, 2);
    le(&d[2], v.tow_ms, 4);
    return d;
}

std::vector<uint8_t> gpsPositionBlock(const SondeValues& v) {
    double x, y, z;
    wgs84ToEcef({v.lat, v.lon, v.alt}, x, y, z);
    // East, north and up turned into ECEF at the place.
    const double la = v.lat * M_PI / 180, lo = v.lon * M_PI / 180;
    const double vx = -std::sin(lo) * v.east - std::sin(la) * std::cos(lo) * v.north +
                      std::cos(la) * std::cos(lo) * v.up;
    const double vy = std::cos(lo) * v.east - std::sin(la) * std::sin(lo) * v.north +
                      std::cos(la) * std::sin(lo) * v.up;
    const double vz = std::cos(la) * v.north + std::sin(la) * v.up;
    std::vector<uint8_t> d(0x15, 0);
    auto cm = [](double m) {
        return static_cast<uint64_t>(static_cast<int64_t>(std::lround(m * 100)));
    };
    le(&d[0], cm(x), 4);
    le(&d[4], cm(y), 4);
    le(&d[8], cm(z), 4);
    le(&d[12], cm(vx), 2);
    le(&d[14], cm(vy), 2);
    le(&d[16], cm(vz), 2);
    d[18] = static_cast<uint8_t>(v.sats);
    return d;
}

}  // namespace

std::vector<uint8_t> plainFrame(const SondeValues& v, const CalibrationBytes& cal) {
    const bool extended = !v.aux.empty();
    std::vector<uint8_t> f(extended ? kExtendedLength : kStandardLength, 0);
    // The header is sent as it is: its plain form is what descrambling makes of it.
    std::memcpy(f.data(), kHeader.data(), kHeaderLength);
    applyMask(f.data(), kHeaderLength);
    f[kTypeOffset] = extended ? kExtendedType : kStandardType;
    size_t at = putBlock(f, kBlocksOffset, kStatusBlock, statusBlock(v, cal));
    at = putBlock(f, at, kMeasurementBlock, measurementBlock(v));
    if (v.encrypted) {
        at = putBlock(f, at, kEncryptedBlock, std::vector<uint8_t>(0x64, 0xA5));
    } else {
        at = putBlock(f, at, kGpsInfoBlock, gpsInfoBlock(v));
        at = putBlock(f, at, kGpsRawBlock, std::vector<uint8_t>(0x59, 0x11));
        at = putBlock(f, at, kGpsPositionBlock, gpsPositionBlock(v));
    }
    if (extended) at = putBlock(f, at, kExtraDataBlock, v.aux);
    // The rest is an empty block.
    if (f.size() - at >= 4)
        putBlock(f, at, kEmptyBlock, std::vector<uint8_t>(f.size() - at - 4, 0));
    FrameCode().encode(f.data(), f.size());
    return f;
}

std::vector<uint8_t> airBits(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> bytes = plain;
    applyMask(bytes.data(), bytes.size());
    std::vector<uint8_t> bits;
    for (uint8_t b : bytes)
        for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
    return bits;
}

std::vector<uint8_t> transmission(const std::vector<std::vector<uint8_t>>& frames_bits) {
    constexpr size_t kSecond = 4800;
    std::vector<uint8_t> bits;
    for (const auto& f : frames_bits) {
        const size_t gap = kSecond - f.size();
        for (size_t i = 0; i < gap; ++i) bits.push_back(i & 1);
        bits.insert(bits.end(), f.begin(), f.end());
    }
    // A little more after the last frame, as a sonde goes on sending.
    for (size_t i = 0; i < 200; ++i) bits.push_back(i & 1);
    return bits;
}

}  // namespace radio::test

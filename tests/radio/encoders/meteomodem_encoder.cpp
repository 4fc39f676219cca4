#include "tests/radio/encoders/meteomodem_encoder.h"

#include "radio/m10/checksum.h"
#include "radio/m10/telemetry.h"

namespace radio::test {
namespace {

void put(std::vector<uint8_t>& f, size_t at, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) f[at + i] = value & 0xff;
}

std::vector<uint8_t> blank(size_t size, const uint8_t* start, size_t start_size) {
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t i = 0; i < start_size; ++i) f[i] = start[i];
    return f;
}

void seal(std::vector<uint8_t>& f) {
    put(f, f.size() - 2, meteomodem::frame_check(f.data(), f.size() - 2), 2);
}

}  // namespace

std::vector<uint8_t> m10_frame(const M10Values& v) {
    auto f = blank(meteomodem::kM10FrameBytes, meteomodem::kM10Start, 3);
    put(f, 0x04, static_cast<uint16_t>(v.vel_east), 2);
    put(f, 0x06, static_cast<uint16_t>(v.vel_north), 2);
    put(f, 0x08, static_cast<uint16_t>(v.vel_up), 2);
    put(f, 0x0a, v.time_of_week_ms, 4);
    put(f, 0x0e, static_cast<uint32_t>(v.lat), 4);
    put(f, 0x12, static_cast<uint32_t>(v.lon), 4);
    put(f, 0x16, static_cast<uint32_t>(v.alt_mm), 4);
    f[0x1e] = v.sats;
    put(f, 0x20, v.week, 2);
    for (int i = 0; i < 5; ++i) f[0x5d + i] = v.serial_bytes[i];
    seal(f);
    return f;
}

std::vector<uint8_t> m20_frame(const M20Values& v) {
    auto f = blank(meteomodem::kM20FrameBytes, meteomodem::kM20Start, 2);
    f[0x04] = v.temperature_raw & 0xff;
    f[0x05] = v.temperature_raw >> 8;
    put(f, 0x08, v.alt_cm, 3);
    put(f, 0x0b, static_cast<uint16_t>(v.vel_east), 2);
    put(f, 0x0d, static_cast<uint16_t>(v.vel_north), 2);
    put(f, 0x0f, v.time_of_week_s, 3);
    for (int i = 0; i < 3; ++i) f[0x12 + i] = v.serial_bytes[i];
    f[0x15] = v.counter;
    put(f, 0x18, static_cast<uint16_t>(v.vel_up), 2);
    put(f, 0x1c, static_cast<uint32_t>(v.lat), 4);
    put(f, 0x20, static_cast<uint32_t>(v.lon), 4);
    put(f, 0x26, v.week, 2);
    seal(f);
    return f;
}

std::vector<uint8_t> bytes_to_bits(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> bits;
    for (uint8_t byte : bytes)
        for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
    return bits;
}

}  // namespace radio::test

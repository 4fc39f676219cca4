#include "radio/m10/checksum.h"

namespace radio::meteomodem {
namespace {

unsigned parity3(unsigned value, int first) {
    return ((value >> first) ^ (value >> (first + 2)) ^ (value >> (first + 4))) & 1u;
}

// One step: the register's low byte moves up, and the new low byte mixes the input byte (rotated
// right by one and folded with itself shifted by two), the register's low six bits with two
// parity bits over them, and the register's bits 7..14 folded the same way.
uint16_t step(uint16_t reg, uint8_t byte) {
    unsigned in = ((byte >> 1) | (byte << 7)) & 0xffu;
    in ^= in >> 2;
    const unsigned low = (reg & 0x3fu) | parity3(reg, 0) << 6 | parity3(reg, 1) << 7;
    unsigned high = (reg >> 7) & 0xffu;
    high ^= high >> 2;
    return static_cast<uint16_t>((reg & 0xffu) << 8 | ((in ^ low ^ high) & 0xffu));
}

}  // namespace

uint16_t frame_check(const uint8_t* bytes, size_t count) {
    uint16_t reg = 0;
    for (size_t i = 0; i < count; ++i) reg = step(reg, bytes[i]);
    return reg;
}

}  // namespace radio::meteomodem

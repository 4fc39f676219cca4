#include "radio/dfm/hamming.h"

namespace radio::dfm {
namespace {

int bit(uint8_t value, int index) {
    return (value >> index) & 1;
}

// Check bit i covers the three data bits other than data bit i (data bit 0 sent first).
uint8_t check_bits(uint8_t nibble) {
    const int d0 = bit(nibble, 3), d1 = bit(nibble, 2), d2 = bit(nibble, 1), d3 = bit(nibble, 0);
    const int c0 = d1 ^ d2 ^ d3, c1 = d0 ^ d2 ^ d3, c2 = d0 ^ d1 ^ d3, c3 = d0 ^ d1 ^ d2;
    return static_cast<uint8_t>(c0 << 3 | c1 << 2 | c2 << 1 | c3);
}

}  // namespace

uint8_t hamming_encode(uint8_t nibble) {
    nibble &= 0x0f;
    return static_cast<uint8_t>(nibble << 4 | check_bits(nibble));
}

std::optional<Nibble> hamming_decode(uint8_t codeword) {
    const uint8_t data = codeword >> 4;
    const uint8_t syndrome = check_bits(data) ^ (codeword & 0x0f);
    if (syndrome == 0) return Nibble{data, false};
    // A wrong check bit leaves a syndrome of one bit; a wrong data bit i flips the three check
    // bits that cover it, leaving all but check bit i set. Any other syndrome means two or more.
    if ((syndrome & (syndrome - 1)) == 0) return Nibble{data, true};
    for (int i = 0; i < 4; ++i) {
        const uint8_t all_but_i = static_cast<uint8_t>(0x0f & ~(0x08 >> i));
        if (syndrome == all_but_i) return Nibble{static_cast<uint8_t>(data ^ (0x08 >> i)), true};
    }
    return std::nullopt;
}

}  // namespace radio::dfm

#include "radio/dfm/hamming.h"

#include <cmath>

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
    if (syndrome == 0) return Nibble{data, false, 0};
    // A wrong check bit leaves a syndrome of one bit; a wrong data bit i flips the three check
    // bits that cover it, leaving all but check bit i set. Any other syndrome means two or more.
    if ((syndrome & (syndrome - 1)) == 0) return Nibble{data, true, 1};
    for (int i = 0; i < 4; ++i) {
        const uint8_t all_but_i = static_cast<uint8_t>(0x0f & ~(0x08 >> i));
        if (syndrome == all_but_i) return Nibble{static_cast<uint8_t>(data ^ (0x08 >> i)), true, 1};
    }
    return std::nullopt;
}

std::optional<Nibble> hamming_decode_soft(const float* soft) {
    uint8_t hard = 0;
    float strength = 0.0f;
    for (int k = 0; k < 8; ++k) {
        hard = static_cast<uint8_t>(hard << 1 | (soft[k] > 0 ? 1 : 0));
        strength += std::fabs(soft[k]);
    }
    if (check_bits(hard >> 4) == (hard & 0x0f))
        return Nibble{static_cast<uint8_t>(hard >> 4), false, 0};
    // The correlation of the soft values with each codeword; the best two compared.
    float best = -1e30f, second = -1e30f;
    uint8_t best_nibble = 0;
    for (uint8_t n = 0; n < 16; ++n) {
        const uint8_t word = hamming_encode(n);
        float metric = 0.0f;
        for (int k = 0; k < 8; ++k) metric += (word >> (7 - k)) & 1 ? soft[k] : -soft[k];
        if (metric > best) {
            second = best;
            best = metric;
            best_nibble = n;
        } else if (metric > second) {
            second = metric;
        }
    }
    // Two wrong bits leave several codewords two bits away, and three make the nearest codeword
    // a wrong one: the soft values must prefer one codeword by a margin, or none is taken.
    constexpr float kMargin = 0.2f;
    if (best - second < kMargin * strength) return std::nullopt;
    const uint8_t wrong = static_cast<uint8_t>(hard ^ hamming_encode(best_nibble));
    int bits = 0;
    for (int k = 0; k < 8; ++k) bits += (wrong >> k) & 1;
    return Nibble{best_nibble, true, bits};
}

}  // namespace radio::dfm

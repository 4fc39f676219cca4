#pragma once

#include <cstdint>
#include <optional>

namespace radio::dfm {

// The extended [8,4] Hamming code of the frame's codewords: four data bits first, then four
// check bits, each the sum of the three data bits other than its own. One wrong bit is corrected,
// two are detected.
struct Nibble {
    uint8_t value = 0;  // the data bits, the first sent highest
    bool corrected = false;
    int corrected_bits = 0;  // how many of the codeword's bits were wrong
};

// codeword: the eight bits as sent, the first highest. Empty when two or more bits are wrong.
std::optional<Nibble> hamming_decode(uint8_t codeword);

// The same from soft bits (positive = 1, the first sent first): a codeword that does not check
// goes to the codeword nearest the soft values when that one is clearly nearer than any other,
// so that two weak wrong bits are corrected too, and a strong wrong bit is not "corrected" away.
std::optional<Nibble> hamming_decode_soft(const float* soft);

// The codeword for four data bits, as hamming_decode reads it.
uint8_t hamming_encode(uint8_t nibble);

}  // namespace radio::dfm

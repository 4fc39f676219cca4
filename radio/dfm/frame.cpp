#include "radio/dfm/frame.h"

#include "radio/bits/manchester.h"
#include "radio/dfm/hamming.h"

namespace radio::dfm {
namespace {

// Reads a block's codewords into nibbles; false when one cannot be corrected.
// A codeword with three wrong bits looks like one with one and is "corrected" wrongly. Such a
// codeword seldom comes alone: a block with more corrected codewords than this is dropped, so
// that a value is printed right or not at all (and a second must agree with the one before).
constexpr int kMostCorrected = 3;

std::optional<Nibble> decode_codeword(const uint8_t* bits) {
    return hamming_decode(static_cast<uint8_t>(bits_to_number(bits, 8)));
}

std::optional<Nibble> decode_codeword(const float* soft) {
    return hamming_decode_soft(soft);
}

template <typename Bit>
bool read_nibbles(const Bit* sent, size_t codewords, uint8_t* nibbles, int& corrected) {
    Bit bits[8 * kDataCodewords];
    deinterleave(sent, codewords, bits);
    int codewords_corrected = 0, bits_corrected = 0;
    for (size_t j = 0; j < codewords; ++j) {
        const auto nibble = decode_codeword(bits + 8 * j);
        if (!nibble) return false;
        nibbles[j] = nibble->value;
        codewords_corrected += nibble->corrected ? 1 : 0;
        bits_corrected += nibble->corrected_bits;
    }
    if (codewords_corrected > kMostCorrected) return false;
    corrected += bits_corrected;
    return true;
}

uint64_t nibbles_to_number(const uint8_t* nibbles, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 4 | nibbles[i];
    return value;
}

template <typename Bit>
Blocks read_any_blocks(const Bit* body) {
    Blocks blocks;
    uint8_t nibbles[kDataCodewords];
    if (read_nibbles(body, kConfigCodewords, nibbles, blocks.corrected_bits))
        blocks.config =
            ConfigBlock{nibbles[0], static_cast<uint32_t>(nibbles_to_number(nibbles + 1, 6))};
    const Bit* data = body + 8 * kConfigCodewords;
    for (int i = 0; i < 2; ++i, data += 8 * kDataCodewords) {
        if (!read_nibbles(data, kDataCodewords, nibbles, blocks.corrected_bits)) continue;
        blocks.data[i] = DataBlock{nibbles[12], nibbles_to_number(nibbles, 12)};
    }
    return blocks;
}

}  // namespace

void interleave(const uint8_t* in, size_t codewords, uint8_t* out) {
    for (size_t j = 0; j < codewords; ++j)
        for (size_t k = 0; k < 8; ++k) out[codewords * k + j] = in[8 * j + k];
}

Blocks read_blocks(const uint8_t* body) {
    return read_any_blocks(body);
}

Blocks read_blocks(const float* soft_body) {
    return read_any_blocks(soft_body);
}

}  // namespace radio::dfm

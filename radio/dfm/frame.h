#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace radio::dfm {

// A frame on the air: a 16-bit header, then a configuration block of 7 codewords and two data
// blocks of 13, each block interleaved by bit over its codewords.
constexpr uint16_t kHeader = 0x45cf;
constexpr size_t kHeaderBits = 16;
constexpr size_t kConfigCodewords = 7;
constexpr size_t kDataCodewords = 13;
constexpr size_t kBodyBits = 8 * (kConfigCodewords + 2 * kDataCodewords);  // after the header
constexpr size_t kFrameBits = kHeaderBits + kBodyBits;

// The configuration block: a channel number and 24 bits of that channel's value.
struct ConfigBlock {
    uint8_t channel = 0;
    uint32_t value = 0;
};

// A data block: 48 bits of GPS data and, in its last nibble, what they hold.
struct DataBlock {
    uint8_t type = 0;
    uint64_t value = 0;
};

// One frame's blocks; a block with a codeword that could not be corrected is left out.
struct Blocks {
    std::optional<ConfigBlock> config;
    std::optional<DataBlock> data[2];
    int corrected_bits = 0;
};

// body: kBodyBits bits (0 or 1) following the header.
Blocks read_blocks(const uint8_t* body);
// The same from soft bits (positive = 1): some codewords with two wrong bits are corrected too.
Blocks read_blocks(const float* soft_body);

// The codewords' bits in the order they are sent, and back: bit k of codeword j goes out as
// bit codewords * k + j.
void interleave(const uint8_t* in, size_t codewords, uint8_t* out);
template <typename Bit>
void deinterleave(const Bit* in, size_t codewords, Bit* out) {
    for (size_t j = 0; j < codewords; ++j)
        for (size_t k = 0; k < 8; ++k) out[8 * j + k] = in[codewords * k + j];
}

}  // namespace radio::dfm

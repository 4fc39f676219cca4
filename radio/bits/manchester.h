#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace radio {

// Turns pairs of soft chips (positive = mark) into bits: a pair that goes from mark to space is a
// 1, from space to mark a 0. Soft values let the stronger half of a damaged pair decide.
std::vector<uint8_t> manchester_decode(const float* chips, size_t bit_count);

// Each bit's soft value from its pair: the first chip less the second, the filter matched to the
// whole bit (positive = 1, its size the confidence).
std::vector<float> manchester_soft(const float* chips, size_t bit_count);

// The same for hard chips (0 or 1); a pair with two equal chips is read from its first chip.
std::vector<uint8_t> manchester_decode(const std::vector<uint8_t>& chips);

// The chips of bytes as sent: each bit, first the highest, as a Manchester pair (1 -> 1 0).
std::vector<uint8_t> manchester_chips(const uint8_t* bytes, size_t n);

// Reads count bits (count <= 64) as a big-endian number, the first bit highest.
uint64_t bits_to_number(const uint8_t* bits, size_t count);

// Packs bits into bytes, each byte's first bit highest; a tail shorter than a byte is dropped.
std::vector<uint8_t> bits_to_bytes(const uint8_t* bits, size_t count);

}  // namespace radio

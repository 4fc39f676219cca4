#include "radio/bits/manchester.h"

namespace radio {

std::vector<uint8_t> manchester_decode(const float* chips, size_t bit_count) {
    std::vector<uint8_t> bits(bit_count);
    for (size_t i = 0; i < bit_count; ++i) bits[i] = chips[2 * i] > chips[2 * i + 1] ? 1 : 0;
    return bits;
}

std::vector<float> manchester_soft(const float* chips, size_t bit_count) {
    std::vector<float> soft(bit_count);
    for (size_t i = 0; i < bit_count; ++i) soft[i] = chips[2 * i] - chips[2 * i + 1];
    return soft;
}

std::vector<uint8_t> manchester_decode(const std::vector<uint8_t>& chips) {
    std::vector<uint8_t> bits(chips.size() / 2);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = chips[2 * i] ? 1 : 0;
    return bits;
}

std::vector<uint8_t> manchester_chips(const uint8_t* bytes, size_t n) {
    std::vector<uint8_t> chips;
    for (size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) {
            const uint8_t bit = (bytes[i] >> b) & 1;
            chips.push_back(bit);
            chips.push_back(bit ^ 1);
        }
    return chips;
}

uint64_t bits_to_number(const uint8_t* bits, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 1) | (bits[i] & 1u);
    return value;
}

std::vector<uint8_t> bits_to_bytes(const uint8_t* bits, size_t count) {
    std::vector<uint8_t> bytes(count / 8);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(bits_to_number(bits + 8 * i, 8));
    return bytes;
}

}  // namespace radio

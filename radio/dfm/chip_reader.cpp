#include "radio/dfm/chip_reader.h"

#include "radio/bits/manchester.h"

namespace radio::dfm {
namespace {

std::vector<uint8_t> header_chips() {
    std::vector<uint8_t> chips;
    for (int i = kHeaderBits - 1; i >= 0; --i) {
        const uint8_t bit = (kHeader >> i) & 1;
        chips.push_back(bit);
        chips.push_back(bit ^ 1);
    }
    return chips;
}

// Most of a header's 32 chips must agree: the blocks' own code catches what slips through.
constexpr float kHeaderThreshold = 0.7f;

}  // namespace

ChipReader::ChipReader(Emit emit)
    : emit_(std::move(emit)), gatherer_(header_chips(), 2 * kFrameBits, kHeaderThreshold) {}

void ChipReader::push(const float* chips, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (since_frame_ < kLockChips) ++since_frame_;
        if (!gatherer_.push(chips[i])) continue;
        const auto bits = manchester_decode(gatherer_.frame().data(), kFrameBits);
        const Blocks blocks = read_blocks(bits.data() + kHeaderBits);
        if (blocks.config || blocks.data[0] || blocks.data[1]) since_frame_ = 0;
        const auto second = reader_.read(blocks);
        if (!second) continue;
        // A sonde sends some seconds twice; each is printed once.
        const double when =
            (second->day * 24.0 + second->hour) * 3600 + second->minute * 60 + second->second;
        if (last_printed_ && *last_printed_ == when) continue;
        last_printed_ = when;
        emit_(*second);
    }
}

}  // namespace radio::dfm

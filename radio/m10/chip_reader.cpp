#include "radio/m10/chip_reader.h"

#include <algorithm>

#include "radio/bits/manchester.h"

namespace radio::meteomodem {
namespace {

// The start bytes say the frame's length and kind: with 24 or 16 bits to go on, most chips
// must agree; the frame's check catches what slips through.
constexpr float kHeaderThreshold = 0.8f;

size_t frame_bytes(ChipReader::Model model) {
    return model == ChipReader::Model::kM10 ? kM10FrameBytes : kM20FrameBytes;
}

std::vector<uint8_t> start_chips(ChipReader::Model model) {
    return model == ChipReader::Model::kM10 ? manchester_chips(kM10Start, sizeof kM10Start)
                                            : manchester_chips(kM20Start, sizeof kM20Start);
}

}  // namespace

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

ChipReader::ChipReader(Model model, Emit emit)
    : model_(model),
      emit_(std::move(emit)),
      gatherer_(start_chips(model), 16 * frame_bytes(model), kHeaderThreshold) {}

void ChipReader::push(const float* chips, size_t n) {
    since_frame_ = std::min(kLockChips, since_frame_ + n);
    gatherer_.push(chips, n, [this](const std::vector<float>& frame) { return take(frame); });
}

bool ChipReader::take(const std::vector<float>& frame) {
    const size_t bytes = frame_bytes(model_);
    const auto bits = manchester_decode(frame.data(), 8 * bytes);
    const auto data = bits_to_bytes(bits.data(), bits.size());
    const auto t = model_ == Model::kM10 ? read_m10(data.data()) : read_m20(data.data());
    if (!t) return false;
    since_frame_ = 0;
    emit_(*t);
    return true;
}

}  // namespace radio::meteomodem

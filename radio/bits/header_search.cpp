#include "radio/bits/header_search.h"

#include <cmath>

namespace radio {

FrameGatherer::FrameGatherer(std::vector<uint8_t> pattern, size_t frame_chips, float threshold)
    : frame_chips_(frame_chips), threshold_(threshold) {
    for (uint8_t chip : pattern) pattern_.push_back(chip ? 1.0f : -1.0f);
    frame_.reserve(frame_chips);
    raw_.reserve(frame_chips);
}

// The cosine between the pattern and the chips: their size does not count, only their shape.
float FrameGatherer::correlate() const {
    const size_t n = pattern_.size();
    const size_t first = history_.size() - n;
    float sum = 0.0f, energy = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float chip = history_[first + i];
        sum += pattern_[i] * chip;
        energy += chip * chip;
    }
    return energy > 0.0f ? sum / std::sqrt(energy * static_cast<float>(n)) : 0.0f;
}

void FrameGatherer::push(const float* chips, size_t n, const Take& take) {
    for (size_t i = 0; i < n; ++i) {
        replay_.push_back(chips[i]);
        while (!replay_.empty()) {
            const float chip = replay_.front();
            replay_.pop_front();
            if (!step(chip) || take(frame_)) continue;
            // Not a frame: search its chips again from the second on, before anything newer.
            replay_.insert(replay_.begin(), raw_.begin() + 1, raw_.end());
            history_.clear();
            fresh_ = 0;
        }
    }
}

bool FrameGatherer::step(float chip) {
    const size_t n = pattern_.size();
    history_.push_back(chip);
    if (history_.size() > frame_chips_ + 2 * n) history_.pop_front();
    ++fresh_;
    if (state_ == State::kGathering) {
        if (--countdown_ > 0) return false;
        // The frame's last chip is the newest; its first is frame_chips_ - 1 before.
        const float sign = best_ > 0 ? 1.0f : -1.0f;
        raw_.assign(history_.end() - static_cast<std::ptrdiff_t>(frame_chips_), history_.end());
        frame_.clear();
        for (float c : raw_) frame_.push_back(sign * c);
        state_ = State::kSearching;
        fresh_ = 0;  // the frame's chips are not searched again unless it was not one
        return true;
    }
    if (fresh_ < n) return false;
    const float score = correlate();
    ++best_age_;
    if (state_ == State::kSearching) {
        if (std::fabs(score) < threshold_) return false;
        state_ = State::kPeak;
        best_ = score;
        best_age_ = 0;
        countdown_ = n;
        return false;
    }
    // A header half in silence correlates well too: the peak within a header's length wins.
    if (std::fabs(score) > std::fabs(best_)) {
        best_ = score;
        best_age_ = 0;
    }
    if (--countdown_ > 0) return false;
    // best_age_ chips of the frame after its header are already here.
    const size_t have = n + best_age_;
    state_ = State::kGathering;
    countdown_ = frame_chips_ > have ? frame_chips_ - have : 1;
    return false;
}

}  // namespace radio

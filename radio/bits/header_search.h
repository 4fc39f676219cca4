#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace radio {

// Watches a stream of soft chips for a known pattern, in either polarity, and gathers the chips
// of the frame it starts. A frame goes to the caller once whole, its chips turned to the polarity
// the pattern was found in (positive = mark); when the caller cannot read it (the pattern was
// found by chance, in noise or in another frame's data), its chips are searched again from the
// second one on, so that a real header among them is not lost.
class FrameGatherer {
  public:
    // Takes a whole frame's chips; false when they are not a frame.
    using Take = std::function<bool(const std::vector<float>& frame)>;

    // pattern: the header's chips (0/1) as sent; frame_chips: the whole frame's length in chips,
    // header included; threshold: the least normalised correlation (0..1) that counts.
    FrameGatherer(std::vector<uint8_t> pattern, size_t frame_chips, float threshold);

    void push(const float* chips, size_t n, const Take& take);
    // The normalised correlation the last frame's header had (1 perfect).
    float score() const { return best_ < 0 ? -best_ : best_; }

  private:
    enum class State { kSearching, kPeak, kGathering };
    bool step(float chip);    // true when it completed a frame (then in frame_)
    float correlate() const;  // over the newest pattern-length chips

    std::vector<float> pattern_;  // +1 / -1
    std::deque<float> history_;   // the newest chips, enough for a frame and its header's search
    std::deque<float> replay_;    // chips of a frame that was not one, to be searched again
    size_t frame_chips_;
    float threshold_;
    State state_ = State::kSearching;
    size_t fresh_ = 0;      // chips taken since the search last started afresh
    size_t countdown_ = 0;  // chips left to look for a better peak, or to complete the frame
    size_t best_age_ = 0;   // how many chips ago the best peak ended
    float best_ = 0.0f;
    std::vector<float> raw_;    // the frame's chips as they came
    std::vector<float> frame_;  // the same in the header's polarity
};

}  // namespace radio

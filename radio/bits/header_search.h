#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace radio {

// Watches a stream of soft chips for a known pattern, in either polarity, and then gathers the
// chips of the frame it starts. A frame is handed on once whole, its chips turned to the polarity
// the pattern was found in (positive = mark).
class FrameGatherer {
  public:
    // pattern: the header's chips (0/1) as sent; frame_chips: the whole frame's length in chips,
    // header included; threshold: the least normalised correlation (0..1) that counts.
    FrameGatherer(std::vector<uint8_t> pattern, size_t frame_chips, float threshold);

    // Takes one chip; true when it completed a frame (then frame() holds it).
    bool push(float chip);
    const std::vector<float>& frame() const { return frame_; }
    // The normalised correlation the last frame's header had (+1 perfect).
    float score() const { return best_; }

  private:
    enum class State { kSearching, kPeak, kGathering };
    float correlate() const;  // over the newest pattern-length chips

    std::vector<float> pattern_;  // +1 / -1
    std::deque<float> history_;   // the newest chips, enough for a frame and its header's search
    size_t frame_chips_;
    float threshold_;
    State state_ = State::kSearching;
    size_t fresh_ = 0;      // chips taken since the last frame ended
    size_t countdown_ = 0;  // chips left to look for a better peak, or to complete the frame
    size_t best_age_ = 0;   // how many chips ago the best peak ended
    float best_ = 0.0f;
    std::vector<float> frame_;
};

}  // namespace radio

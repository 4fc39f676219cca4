#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace radio::dsp {

// Finds a known header in a stream of soft symbols by correlation, in either polarity. A match
// is reported one symbol late, at the peak, with its score: the correlation over the header's
// length divided by that length (+1 a perfect match, -1 a perfect inverted one).
class HeaderCorrelator {
  public:
    // `bits` are 0/1 in the order sent; `threshold` is the least |score| reported.
    HeaderCorrelator(std::vector<uint8_t> bits, float threshold);

    // Bits of `bytes`, least significant first in each byte.
    static std::vector<uint8_t> bitsLsbFirst(const uint8_t* bytes, size_t n);

    // Takes one soft symbol; true when the symbol before it ended a header (score() then says how
    // well and in which polarity).
    bool push(float soft);
    float score() const { return found_; }
    size_t length() const { return pattern_.size(); }

  private:
    std::vector<float> pattern_;
    std::vector<float> ring_;
    size_t pos_ = 0;
    float threshold_;
    float last_ = 0.0f, before_ = 0.0f;
    float found_ = 0.0f;
};

}  // namespace radio::dsp

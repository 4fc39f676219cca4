#pragma once

#include <functional>
#include <optional>

#include "radio/bits/header_search.h"
#include "radio/dfm/telemetry.h"

namespace radio::dfm {

// Reads a DFM's soft chips (2500 a second, Manchester pairs) into telemetry, one call a second.
// The blocks' code can be fooled by three wrong bits in a codeword, so a second is printed only
// when the second read before it agrees with it (time, position and height within what the
// sonde's speed allows): one that a wrong correction spoilt stands alone and is left out. The
// first second heard waits for its successor.
class ChipReader {
  public:
    using Emit = std::function<void(const Telemetry&)>;
    explicit ChipReader(Emit emit);

    void push(const float* chips, size_t n);
    // True while frames keep coming (the last one within a few seconds of chips).
    bool locked() const { return since_frame_ < kLockChips; }

  private:
    static constexpr size_t kLockChips = 5 * 2500;
    bool take(const std::vector<float>& frame);

    Emit emit_;
    FrameGatherer gatherer_;
    TelemetryReader reader_;
    std::optional<Telemetry> last_;  // the last second read, printed or not
    size_t since_frame_ = kLockChips;
};

}  // namespace radio::dfm

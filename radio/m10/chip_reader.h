#pragma once

#include <functional>
#include <optional>

#include "radio/bits/header_search.h"
#include "radio/m10/telemetry.h"

namespace radio::meteomodem {

// Reads an M10's or an M20's soft chips (Manchester pairs, about 9600 a second) into telemetry,
// one call a frame whose check holds. The frames carry no error correction: a frame that fails
// its check is tried again with a few of its least reliable bits flipped, and one so repaired is
// printed only when it follows the last frame printed (the same serial, a plausible step in time
// and place), or when the next frame follows it, so that a check passed by chance does not print
// a wrong frame.
class ChipReader {
  public:
    enum class Model { kM10, kM20 };
    using Emit = std::function<void(const Telemetry&)>;
    ChipReader(Model model, Emit emit);

    void push(const float* chips, size_t n);
    bool locked() const { return since_frame_ < kLockChips; }

  private:
    static constexpr size_t kLockChips = 5 * 9600;
    bool take(const std::vector<float>& frame);
    std::optional<Telemetry> read(const std::vector<uint8_t>& bits) const;
    static bool follows(const std::optional<Telemetry>& before, const Telemetry& t);

    Model model_;
    Emit emit_;
    FrameGatherer gatherer_;
    size_t since_frame_ = kLockChips;
    std::optional<Telemetry> last_;     // the last frame printed
    std::optional<Telemetry> pending_;  // a repaired frame that nothing printed confirms yet
};

}  // namespace radio::meteomodem

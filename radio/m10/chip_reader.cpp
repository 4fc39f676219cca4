#include "radio/m10/chip_reader.h"

#include <algorithm>

#include "radio/bits/bit_flips.h"
#include "radio/bits/manchester.h"
#include "radio/track_step.h"

namespace radio::meteomodem {
namespace {

// The start bytes say the frame's length and kind: with 24 or 16 bits to go on, most chips
// must agree; the frame's check catches what slips through.
constexpr float kHeaderThreshold = 0.8f;

// A frame that fails its check is tried with one of its eight weakest bits flipped: at most 1 + 8
// tries, each passing the 16-bit check by chance about once in 65536; the step from the last frame
// must then hold as well. Two flips (28 more tries) gained little and let a wrong frame through
// more often, in fields the step does not look at (speeds, temperature).
constexpr size_t kFlipCandidates = 8;
constexpr int kMostFlips = 1;

TrackPoint track_point(const Telemetry& t) {
    return {t.time.year, t.time.month, t.time.day, t.time.hour, t.time.minute, t.time.second,
            t.lat,       t.lon,        t.alt,      t.vel_h,     t.vel_v};
}

size_t frame_bytes(ChipReader::Model model) {
    return model == ChipReader::Model::kM10 ? kM10FrameBytes : kM20FrameBytes;
}

std::vector<uint8_t> start_chips(ChipReader::Model model) {
    return model == ChipReader::Model::kM10 ? manchester_chips(kM10Start, sizeof kM10Start)
                                            : manchester_chips(kM20Start, sizeof kM20Start);
}

}  // namespace

ChipReader::ChipReader(Model model, Emit emit)
    : model_(model),
      emit_(std::move(emit)),
      gatherer_(start_chips(model), 16 * frame_bytes(model), kHeaderThreshold) {}

void ChipReader::push(const float* chips, size_t n) {
    since_frame_ = std::min(kLockChips, since_frame_ + n);
    gatherer_.push(chips, n, [this](const std::vector<float>& frame) { return take(frame); });
}

std::optional<Telemetry> ChipReader::read(const std::vector<uint8_t>& bits) const {
    const auto data = bits_to_bytes(bits.data(), bits.size());
    return model_ == Model::kM10 ? read_m10(data.data()) : read_m20(data.data());
}

bool ChipReader::follows(const std::optional<Telemetry>& before, const Telemetry& t) {
    return before && t.serial == before->serial &&
           plausible_step(track_point(*before), track_point(t));
}

bool ChipReader::take(const std::vector<float>& frame) {
    const auto soft = manchester_soft(frame.data(), 8 * frame_bytes(model_));
    std::optional<Telemetry> t;
    const int flips =
        accept_with_flips(soft, kFlipCandidates, kMostFlips, [&](const std::vector<uint8_t>& bits) {
            t = read(bits);
            return t.has_value();
        });
    if (flips < 0) return false;
    since_frame_ = 0;
    const bool confirms_pending = follows(pending_, *t);
    if (flips > 0 && !follows(last_, *t) && !confirms_pending) {
        pending_ = t;  // waits for a frame that follows it
        return true;
    }
    if (confirms_pending) emit_(*pending_);
    pending_.reset();
    last_ = t;
    emit_(*t);
    return true;
}

}  // namespace radio::meteomodem

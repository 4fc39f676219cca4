#include "radio/dfm/chip_reader.h"

#include <algorithm>

#include "radio/bits/manchester.h"
#include "radio/track_step.h"

namespace radio::dfm {
namespace {

std::vector<uint8_t> header_chips() {
    const uint8_t bytes[] = {kHeader >> 8, kHeader & 0xff};
    return manchester_chips(bytes, sizeof bytes);
}

// Most of a header's 32 chips must agree: the blocks' own code catches what slips through.
constexpr float kHeaderThreshold = 0.7f;

TrackPoint track_point(const Telemetry& t) {
    return {t.year, t.month, t.day, t.hour,  t.minute, t.second,
            t.lat,  t.lon,   t.alt, t.vel_h, t.vel_v};
}

}  // namespace

ChipReader::ChipReader(Emit emit)
    : emit_(std::move(emit)), gatherer_(header_chips(), 2 * kFrameBits, kHeaderThreshold) {}

void ChipReader::push(const float* chips, size_t n) {
    since_frame_ = std::min(kLockChips, since_frame_ + n);
    gatherer_.push(chips, n, [this](const std::vector<float>& frame) { return take(frame); });
}

bool ChipReader::take(const std::vector<float>& frame) {
    const auto soft = manchester_soft(frame.data(), kFrameBits);
    const Blocks blocks = read_blocks(soft.data() + kHeaderBits);
    if (!blocks.config && !blocks.data[0] && !blocks.data[1]) return false;
    since_frame_ = 0;
    const auto second = reader_.read(blocks);
    if (!second) return true;
    // A sonde sends some seconds twice; each is read once.
    if (last_ && seconds_between(track_point(*last_), track_point(*second)) == 0) return true;
    const bool agrees = last_ && plausible_step(track_point(*last_), track_point(*second));
    last_ = second;
    if (agrees) emit_(*second);
    return true;
}

}  // namespace radio::dfm

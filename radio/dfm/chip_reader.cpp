#include "radio/dfm/chip_reader.h"

#include <algorithm>
#include <cmath>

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

// Seconds from a to b, by their dates and times.
double seconds_between(const Telemetry& a, const Telemetry& b) {
    auto days = [](const Telemetry& t) {
        // Days since 2000-03-01 by the civil calendar, enough to compare two dates.
        const int y = t.month <= 2 ? t.year - 1 : t.year;
        const int m = t.month <= 2 ? t.month + 9 : t.month - 3;
        return 365.0 * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + t.day;
    };
    auto seconds = [&](const Telemetry& t) {
        return days(t) * 86400.0 + t.hour * 3600.0 + t.minute * 60.0 + t.second;
    };
    return seconds(b) - seconds(a);
}

// Whether b can follow a: at most a minute later, and no farther, across or up, than the
// faster of their speeds (and some) allows.
bool agree(const Telemetry& a, const Telemetry& b) {
    const double dt = seconds_between(a, b);
    if (!(dt > 0 && dt <= 60)) return false;
    constexpr double kMetresPerDegree = 111320.0;
    double dlon = std::fabs(b.lon - a.lon);
    if (dlon > 180) dlon = 360 - dlon;
    const double east = dlon * kMetresPerDegree * std::cos(a.lat * M_PI / 180.0);
    const double north = (b.lat - a.lat) * kMetresPerDegree;
    const double across = std::sqrt(east * east + north * north);
    const double up = std::fabs(b.alt - a.alt);
    constexpr double kSlack = 30.0;  // m/s beyond the speeds sent, and as many metres
    return across <= dt * (std::max(a.vel_h, b.vel_h) + kSlack) + kSlack &&
           up <= dt * (std::max(std::fabs(a.vel_v), std::fabs(b.vel_v)) + kSlack) + kSlack;
}

}  // namespace

ChipReader::ChipReader(Emit emit)
    : emit_(std::move(emit)), gatherer_(header_chips(), 2 * kFrameBits, kHeaderThreshold) {}

void ChipReader::push(const float* chips, size_t n) {
    since_frame_ = std::min(kLockChips, since_frame_ + n);
    gatherer_.push(chips, n, [this](const std::vector<float>& frame) { return take(frame); });
}

bool ChipReader::take(const std::vector<float>& frame) {
    const auto bits = manchester_decode(frame.data(), kFrameBits);
    const Blocks blocks = read_blocks(bits.data() + kHeaderBits);
    if (!blocks.config && !blocks.data[0] && !blocks.data[1]) return false;
    since_frame_ = 0;
    const auto second = reader_.read(blocks);
    if (!second) return true;
    // A sonde sends some seconds twice; each is read once.
    if (last_ && seconds_between(*last_, *second) == 0) return true;
    const bool agrees = last_ && agree(*last_, *second);
    last_ = second;
    if (agrees) emit_(*second);
    return true;
}

}  // namespace radio::dfm

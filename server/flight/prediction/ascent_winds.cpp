// The winds of the ascent: what the sonde drifted, band by band, while it
// climbed. A band's wind is the distance moved in it over the time spent in
// it, so a gap in reception neither weighs more nor less than the time it
// covers, and a single wrong position, moved away from and back, cancels.
#include <algorithm>
#include <cmath>

#include "flight/geo.h"
#include "flight/prediction/landing_prediction.h"

namespace {

bool finite(const TrackPoint& p) {
    return std::isfinite(p.t) && std::isfinite(p.lat) && std::isfinite(p.lon) &&
           std::isfinite(p.alt);
}

}  // namespace

bool AscentWinds::Band::usable() const {
    if (!(seconds >= kShortestBandSeconds)) return false;
    const double limit = kFastestWind * seconds;
    return east * east + north * north <= limit * limit;
}

// Grown a few bands at a time, never past the top band.
AscentWinds::Band& AscentWinds::Bands::written(int i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (at >= bands_.size()) {
        constexpr std::size_t kGrowth = 16;
        bands_.reserve(std::min<std::size_t>((at / kGrowth + 1) * kGrowth, kBands));
        bands_.resize(at + 1);
    }
    return bands_[at];
}

void AscentWinds::compact() {
    ascent_.compact();
    pending_.compact();
    change_.compact();
}

int AscentWinds::band_of(double alt) {
    const double i = std::floor((alt - kLowestMetres) / kBandMetres);
    if (!(i >= 0)) return 0;
    return i >= kBands - 1 ? kBands - 1 : static_cast<int>(i);
}

// Calls `f(band, share)` for each band the heights from `a` to `b` cross
// (`crossed`), with the share of the height they cover in it.
// Inlined into its few callers: a call per step (and its lambda's captures
// in memory) cost more than the step's sums.
template <class F>
[[gnu::always_inline]] inline void AscentWinds::for_each_share(double a, double b, Crossing crossed,
                                                               F f) {
    // Nearly every step of a flight heard once a second stays in one band,
    // whose share is the whole step.
    if (crossed.first == crossed.last) {
        f(crossed.first, 1.0);
        return;
    }
    const double top = kLowestMetres + kBands * kBandMetres;
    const double low = std::clamp(std::min(a, b), kLowestMetres, top);
    const double high = std::clamp(std::max(a, b), kLowestMetres, top);
    for (int i = crossed.first; i <= crossed.last; ++i) {
        const double bottom = kLowestMetres + i * kBandMetres;
        f(i, (std::min(high, bottom + kBandMetres) - std::max(low, bottom)) / (high - low));
    }
}

// The step from `a` to `b`, shared among the bands it crosses in proportion
// to the height it covers in each: over a gap the sonde is taken to have
// moved evenly.
void AscentWinds::add_step(const TrackPoint& a, const TrackPoint& b, Crossing crossed, double east,
                           double north, Bands& bands) {
    const double seconds = b.t - a.t;
    for_each_share(a.alt, b.alt, crossed, [&](int i, double share) {
        Band& band = bands.written(i);
        band.east += share * east;
        band.north += share * north;
        band.seconds += share * seconds;
    });
}

// A step of the way down against what the ascent's winds would have carried
// the sonde over the same heights in the same time: what the step measures
// of the change since, compared height for height however long the step
// (a single wind for a step over kilometres of height is no band's wind).
// Steps through heights the ascent has no wind for measure nothing.
void AscentWinds::add_change(const TrackPoint& a, const TrackPoint& b, Crossing crossed,
                             double moved_east, double moved_north) {
    const double seconds = b.t - a.t;
    double east = 0;
    double north = 0;
    bool known = true;
    for_each_share(a.alt, b.alt, crossed, [&](int i, double share) {
        const Band up = ascent_[i];
        if (!up.usable()) {
            known = false;
            return;
        }
        east += share * seconds * up.east / up.seconds;
        north += share * seconds * up.north / up.seconds;
    });
    if (!known) return;
    for_each_share(a.alt, b.alt, crossed, [&](int i, double share) {
        Band& change = change_.written(i);
        change.east += share * (moved_east - east);
        change.north += share * (moved_north - north);
        change.seconds += share * seconds;
    });
}

void AscentWinds::commit_pending() {
    for (int i = pending_low_; i <= pending_high_; ++i) {
        const Band pending = pending_[i];
        Band& ascent = ascent_.written(i);
        ascent.east += pending.east;
        ascent.north += pending.north;
        ascent.seconds += pending.seconds;
    }
    pending_.clear();
    pending_low_ = kBands;
    pending_high_ = -1;
    // The way down so far was a dip, now part of the ascent.
    change_.clear();
}

void AscentWinds::add(const TrackPoint& p) {
    if (!finite(p)) return;
    const int band = band_of(p.alt);
    if (!last_) {
        last_ = p;
        last_band_ = band;
        first_alt_ = highest_ = p.alt;
        return;
    }
    // A repeated or earlier time gives no motion to measure; the position
    // before it stays the start of the next step.
    if (p.t <= last_->t) return;
    // The step is taken from the position before where it is kept: a copy
    // of it would be read back whole from the halves just written.
    take_step(*last_, p, {std::min(last_band_, band), std::max(last_band_, band)});
    last_ = p;
    last_band_ = band;
}

void AscentWinds::take_step(const TrackPoint& from, const TrackPoint& p, Crossing crossed) {
    if (!launched_) {
        if (p.alt <= first_alt_ + kLaunchMetres) {
            highest_ = std::max(highest_, p.alt);
            return;
        }
        launched_ = true;  // and p is the highest position so far
    }
    if (p.alt > highest_) {
        commit_pending();
        const geo::EastNorth moved = geo::east_north_m({from.lat, from.lon}, {p.lat, p.lon});
        add_step(from, p, crossed, moved.east, moved.north, ascent_);
        highest_ = p.alt;
        return;
    }
    const geo::EastNorth moved = geo::east_north_m({from.lat, from.lon}, {p.lat, p.lon});
    add_step(from, p, crossed, moved.east, moved.north, pending_);
    add_change(from, p, crossed, moved.east, moved.north);
    pending_low_ = std::min(pending_low_, crossed.first);
    pending_high_ = std::max(pending_high_, crossed.last);
}

std::optional<std::pair<double, double>> AscentWinds::wind_at(double alt) const {
    if (!launched_) return std::nullopt;
    const int home = band_of(alt);
    for (int distance = 0; distance < kBands; ++distance) {
        // The ascent's own band first; the way down fills the heights the
        // station did not hear on the way up.
        for (const Bands* bands : {&ascent_, &pending_}) {
            for (int i : {home - distance, home + distance}) {
                if (i < 0 || i >= kBands) continue;
                const Band b = (*bands)[i];
                if (b.usable()) return std::make_pair(b.east / b.seconds, b.north / b.seconds);
            }
        }
    }
    return std::nullopt;
}

std::optional<double> AscentWinds::lowest_heard() const {
    if (!launched_) return std::nullopt;
    for (int i = 0; i < kBands; ++i)
        if (ascent_[i].usable() || pending_[i].usable()) return kLowestMetres + i * kBandMetres;
    return std::nullopt;
}

std::optional<AscentWinds::Change> AscentWinds::change_since_ascent(double alt, double span) const {
    Change out;
    for (int i = band_of(alt); i <= band_of(alt + span); ++i) {
        const Band change = change_[i];
        if (!change.usable()) continue;
        out.east += change.east;
        out.north += change.north;
        out.seconds += change.seconds;
    }
    if (!(out.seconds > 0)) return std::nullopt;
    out.east /= out.seconds;
    out.north /= out.seconds;
    return out;
}

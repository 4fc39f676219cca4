/*
 * Gathers a flight's figures fix by fix. Each fix updates the first, highest, last and previous
 * positions, then goes on to the farthest search, the thinned track, the 60 s window and the
 * winds. Fixes must come in log order, as the window and the previous position are judged against
 * the newest one.
 */
#include "flight/flight_track.h"

#include <algorithm>
#include <cstring>

void RecentPositions::add(const TrackPoint& p) {
    if (size() != 0 && p.t < back().t) {
        points_.clear();
        first_ = 0;
    }
    while (first_ < points_.size() && points_[first_].t < p.t - kSeconds) ++first_;
    const std::size_t n = size();
    // After points at 0 and 0.2 s, one at 0.24 replaces the second and one at 0.3 is appended, so
    // the window still ends with the newest.
    if (n >= 2 && p.t - points_[points_.size() - 2].t < kMinSpacing) {
        points_.back() = p;
        return;
    }
    constexpr std::size_t kDropAfter = 64;
    // Erasing moves the points that stay, so it waits until those gone are at least as many.
    if (first_ >= kDropAfter && 2 * first_ >= points_.size()) drop_gone();
    points_.push_back(p);
}

void RecentPositions::drop_gone() {
    points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
}

void RecentPositions::compact() {
    drop_gone();
    points_.shrink_to_fit();
}

std::optional<double> RecentPositions::vertical_rate() const {
    if (size() < 2) return std::nullopt;
    const double dt = back().t - front().t;
    // Repeated time stamps give 0 here; the negated test turns NaN away too.
    if (!(dt > 0)) return std::nullopt;
    return (back().alt - front().alt) / dt;
}

double RecentPositions::altitude_change() const {
    if (size() == 0) return 0;
    const auto [lo, hi] =
        std::minmax_element(points_.begin() + static_cast<std::ptrdiff_t>(first_), points_.end(),
                            [](const TrackPoint& a, const TrackPoint& b) { return a.alt < b.alt; });
    return hi->alt - lo->alt;
}

FlightTrack::FlightTrack(std::size_t max_points, std::optional<geo::LatLon> station_position)
    : station(station_position), track(max_points) {
    if (station) order_.emplace(*station);
}

std::optional<double> FlightTrack::max_range_km() const {
    if (!station || !farthest) return std::nullopt;
    return geo::distance_km(*station, {farthest->lat, farthest->lon});
}

namespace {

// The fix kept in `kept`, its time text copied into the string kept there
// (whose room is reused: no allocation per position).
void keep(std::optional<RecordPosition>& kept, const RecordFix& fix) {
    if (!kept) kept.emplace();
    kept->point = fix.point;
    // The times of a log are mostly of one length: copied over in place then.
    if (kept->time.size() == fix.time.size())
        std::memcpy(kept->time.data(), fix.time.data(), fix.time.size());
    else
        kept->time.assign(fix.time);
}

}  // namespace

void FlightTrack::add(const RecordFix& fix) {
    const TrackPoint& p = fix.point;
    ++positions;
    if (!first) keep(first, fix);
    if (!highest || p.alt > highest->point.alt) keep(highest, fix);
    // Must run before keep() overwrites last. An equal time changes nothing: after 10, 12, 12 the
    // previous position is still the one at 10.
    if (last && p.t > last->point.t) {
        previous = last->point;
    } else if (last && !(p.t >= last->point.t)) {
        previous.reset();  // time ran backwards: what came before says nothing
    }
    keep(last, fix);
    if (order_ && farthest_search_.offer(*order_, p.lat, p.lon)) farthest = p;
    track.add(p);
    recent.add(p);
    winds.add(p);
}

#include "flight/flight_track.h"

#include <algorithm>
#include <cstring>

void RecentPositions::add(const TrackPoint& p) {
    if (!points_.empty() && p.t < points_.back().t) points_.clear();
    while (!points_.empty() && points_.front().t < p.t - kSeconds) points_.pop_front();
    const std::size_t n = points_.size();
    if (n >= 2 && p.t - points_[n - 2].t < kMinSpacing) {
        points_.back() = p;
    } else {
        points_.push_back(p);
    }
}

std::optional<double> RecentPositions::vertical_rate() const {
    if (points_.size() < 2) return std::nullopt;
    const double dt = points_.back().t - points_.front().t;
    if (!(dt > 0)) return std::nullopt;
    return (points_.back().alt - points_.front().alt) / dt;
}

double RecentPositions::altitude_change() const {
    if (points_.empty()) return 0;
    const auto [lo, hi] =
        std::minmax_element(points_.begin(), points_.end(),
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
    if (last && p.t > last->point.t) {
        previous = last->point;
    } else if (last && !(p.t >= last->point.t)) {
        previous.reset();  // time ran backwards: what came before says nothing
    }
    keep(last, fix);
    if (order_) {
        const geo::LatLon at{p.lat, p.lon};
        if (farthest_search_.offer(*order_, at, order_->rough_nearness(at))) farthest = p;
    }
    track.add(p);
    recent.add(p);
    winds.add(p);
}

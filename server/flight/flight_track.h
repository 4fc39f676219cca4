#pragma once
// Everything the flight's answer needs from a log, gathered in one pass over
// its positions with memory that does not grow with the log: the first, last
// and highest fix, the thinned track, the last 60 s, the ascent's winds and
// the farthest distance from the station.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flight/geo.h"
#include "flight/log/track_record.h"
#include "flight/prediction/landing_prediction.h"
#include "flight/thinned_track.h"

// The positions of the last 60 s of the log, ending with the last one. At
// most about 500 whatever the rate: a position less than 0.25 s after the
// one before the newest replaces the newest. Time running backwards starts
// the window again.
class RecentPositions {
  public:
    static constexpr double kSeconds = 60.0;
    static constexpr double kMinSpacing = 0.25;

    void add(const TrackPoint& p);
    // Gives back the room of positions that left the window, for a track
    // kept in a memory.
    void compact();
    std::size_t size() const { return points_.size() - first_; }
    const TrackPoint& front() const { return points_[first_]; }
    const TrackPoint& back() const { return points_.back(); }
    std::vector<TrackPoint> to_vector() const {
        return {points_.begin() + static_cast<std::ptrdiff_t>(first_), points_.end()};
    }
    // Mean vertical speed from the window's first position to its last (m/s);
    // nothing when they are not apart in time.
    std::optional<double> vertical_rate() const;
    // Highest minus lowest altitude in the window.
    double altitude_change() const;

  private:
    // The window is points_ from first_ on: a position that leaves it is
    // only counted off, and those gone are moved out in one go once they
    // are the larger part (every record of a log passes through here).
    void drop_gone();

    std::vector<TrackPoint> points_;
    std::size_t first_ = 0;
};

class FlightTrack {
  public:
    explicit FlightTrack(std::size_t max_points, std::optional<geo::LatLon> station);

    // Positions in log order.
    void add(const RecordFix& fix);
    // Gives back the room kept for what is not there yet, for a track kept
    // in a memory.
    void compact() {
        track.compact();
        recent.compact();
        winds.compact();
    }

    // Distance from the station to the farthest position (with a station only).
    std::optional<double> max_range_km() const;

    std::optional<geo::LatLon> station;
    std::int64_t positions = 0;
    std::optional<RecordPosition> first;
    std::optional<RecordPosition> last;
    // The position before the last one with an earlier time: what thin
    // reception measures the fall by when the last minute holds one record.
    std::optional<TrackPoint> previous;
    std::optional<RecordPosition> highest;
    std::optional<TrackPoint> farthest;  // from the station
    ThinnedTrack track;
    RecentPositions recent;
    AscentWinds winds;

  private:
    std::optional<geo::DistanceOrder> order_;
    geo::TrackFarthest farthest_search_;
};

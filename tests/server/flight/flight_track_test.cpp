// The farthest position of a track, found without computing most
// positions' nearness: it must be the one a plain search finds (the first
// position whose nearness is below all before it) on tracks that recede,
// come back, lie still, jitter at a distance the rough nearness cannot tell
// apart, and pass through equal distances.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "flight/flight_track.h"
#include "flight/geo.h"

namespace {

using geo::LatLon;

std::optional<TrackPoint> plain_farthest(const LatLon& station, const std::vector<TrackPoint>& ps) {
    const geo::DistanceOrder order(station);
    std::optional<TrackPoint> best;
    double best_nearness = 2;
    for (const TrackPoint& p : ps) {
        const double n = order.nearness({p.lat, p.lon});
        if (n < best_nearness) {
            best_nearness = n;
            best = p;
        }
    }
    return best;
}

std::optional<TrackPoint> track_farthest(const LatLon& station, const std::vector<TrackPoint>& ps) {
    FlightTrack track(50, station);
    for (std::size_t i = 0; i < ps.size(); ++i) track.add({ps[i], "t"});
    return track.farthest;
}

// A walk of `n` steps from `start`, each up to `step` degrees, drifting by
// `drift` degrees a step.
std::vector<TrackPoint> walk(std::mt19937& rng, LatLon start, int n, double step, double drift) {
    std::uniform_real_distribution<double> d(-step, step);
    std::vector<TrackPoint> ps;
    LatLon at = start;
    for (int i = 0; i < n; ++i) {
        at.lat = std::fmax(-90, std::fmin(90, at.lat + d(rng) + drift));
        at.lon = std::fmax(-180, std::fmin(180, at.lon + d(rng) + drift));
        ps.push_back({static_cast<double>(i), at.lat, at.lon, 1000});
    }
    return ps;
}

// Places `n` at about `angle` radians from `from` in random directions, the
// angles apart by less than the rough nearness can tell: which is farthest
// only the computed nearness decides.
std::vector<TrackPoint> ring(std::mt19937& rng, LatLon from, double angle, int n) {
    constexpr double kPi = 3.14159265358979323846;
    std::uniform_real_distribution<double> bearing(0, 2 * kPi), tiny(-2e-11, 2e-11);
    const double p1 = from.lat * kPi / 180, l1 = from.lon * kPi / 180;
    std::vector<TrackPoint> ps;
    for (int i = 0; i < n; ++i) {
        const double d = angle + tiny(rng), b = bearing(rng);
        const double p2 =
            std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
        const double l2 = l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1),
                                          std::cos(d) - std::sin(p1) * std::sin(p2));
        ps.push_back(
            {static_cast<double>(i), p2 * 180 / kPi, std::remainder(l2 * 180 / kPi, 360.0), 1000});
    }
    return ps;
}

// A track along the station's meridian from one latitude to another (the
// first not included) in steps of 1e-4 degrees, after the track `before`. A
// quarter of the Earth away from the station the nearness falls by pi / 180
// a degree of latitude, as fast as it can.
std::vector<TrackPoint> along_the_meridian(std::vector<TrackPoint> before, double from, double to) {
    const int steps = static_cast<int>(std::lround(std::fabs(to - from) / 1e-4));
    for (int i = 1; i <= steps; ++i)
        before.push_back(
            {static_cast<double>(before.size()), from + (to - from) * i / steps, 11.5, 0});
    return before;
}

TEST(FlightTrack, FarthestIsThePlainSearchs) {
    std::mt19937 rng(11);
    const LatLon station{48.1, 11.5};
    const struct {
        std::string name;
        std::vector<TrackPoint> track;
    } cases[] = {
        {"receding", walk(rng, {48.2, 11.6}, 3000, 1e-5, 1e-4)},
        {"coming back", walk(rng, {49.5, 13.0}, 3000, 1e-5, -4e-4)},
        {"lying still far away", std::vector<TrackPoint>(500, TrackPoint{0, 50.0, 14.0, 500})},
        // A metre of jitter a few hundred metres away: too close to tell by
        // the rough nearness.
        {"jitter near the station", walk(rng, {48.1005, 11.5005}, 3000, 1e-6, 0)},
        {"jitter far away", walk(rng, {52.0, 20.0}, 3000, 1e-7, 0)},
        {"across the date line", walk(rng, {-33.9, 179.99}, 3000, 1e-3, 0)},
        {"anywhere", walk(rng, {0, 0}, 3000, 40, 0)},
        // The same distance north and south of the station: the first stays.
        {"equal distances", {{0, 49.1, 11.5, 0}, {1, 47.1, 11.5, 0}, {2, 49.1, 11.5, 0}}},
        {"the station itself", {{0, 48.1, 11.5, 0}, {1, 48.1, 11.5, 0}}},
        {"a ring of nearly equal distances", ring(rng, station, 1.2, 3000)},
        {"a nearer ring", ring(rng, station, 0.3, 3000)},
        // A leap back towards the station, then out again just past the
        // farthest: the way moved since the last place worked out must bound
        // the nearness from below, or the last steps are passed by.
        {"out, back and just past",
         along_the_meridian(along_the_meridian({}, -40.0, -41.9), -41.0, -41.9005)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto want = plain_farthest(station, c.track);
        const auto got = track_farthest(station, c.track);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->t, want->t);
        EXPECT_EQ(got->lat, want->lat);
        EXPECT_EQ(got->lon, want->lon);
    }
}

}  // namespace

// Burst, rates and phase on small fake flights, and the bounded window of
// the last 60 s they are read from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "flight/flight_figures.h"
#include "flight/flight_track.h"
#include "flight/geo.h"

namespace {

// A flight sampled once a second from t = 0: pieces of constant vertical
// speed, each for a number of seconds.
struct Leg {
    double rate;  // m/s
    int seconds;
};

FlightTrack fly(std::vector<Leg> legs, double start_alt = 500) {
    FlightTrack track(2000, std::nullopt);
    double t = 0;
    double alt = start_alt;
    auto add = [&] {
        track.add({{1714557600 + t, 48.0 + t * 1e-5, 11.0 + t * 2e-5, alt}, "time"});
    };
    add();
    for (const Leg& leg : legs) {
        for (int i = 0; i < leg.seconds; ++i) {
            t += 1;
            alt += leg.rate;
            add();
        }
    }
    return track;
}

TEST(FlightFigures, PhaseBurstAndRates) {
    const struct {
        const char* what;
        std::vector<Leg> legs;
        FlightPhase phase;
        std::optional<double> burst_alt;
        std::optional<double> ascent_rate;
        std::optional<double> descent_rate;
    } cases[] = {
        {"climbing", {{5, 600}}, FlightPhase::ascent, std::nullopt, 5.0, std::nullopt},
        {"floating",
         {{5, 600}, {0.5, 120}},
         FlightPhase::unknown,
         std::nullopt,
         4.25,
         std::nullopt},
        {"falling", {{5, 600}, {-10, 120}}, FlightPhase::descent, 3500.0, 5.0, -10.0},
        // 300 m lower and 60 s later are both needed, and both are enough.
        {"59 s after the top",
         {{5, 600}, {-10, 59}},
         FlightPhase::unknown,
         std::nullopt,
         5.0,
         std::nullopt},
        {"only 295 m lower",
         {{5, 600}, {-295.0 / 120, 120}},
         FlightPhase::unknown,
         std::nullopt,
         5.0,
         std::nullopt},
        {"exactly 300 m lower at 60 s",
         {{5, 600}, {-5, 60}},
         FlightPhase::descent,
         3500.0,
         5.0,
         -5.0},
        {"landed", {{5, 600}, {-10, 300}, {0, 90}}, FlightPhase::landed, 3500.0, 5.0, 0.0},
        {"after a burst, sinking slowly",
         {{5, 600}, {-10, 300}, {-0.5, 90}},
         FlightPhase::unknown,
         3500.0,
         5.0,
         -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FlightTrack track = fly(c.legs);
        const FlightFigures f = flight_figures(track, 0);
        EXPECT_STREQ(phase_name(f.phase), phase_name(c.phase));
        ASSERT_EQ(f.burst.has_value(), c.burst_alt.has_value());
        if (f.burst) {
            EXPECT_DOUBLE_EQ(f.burst->alt, *c.burst_alt);
            EXPECT_DOUBLE_EQ(f.burst->t, track.highest->point.t);
        }
        ASSERT_EQ(f.ascent_rate.has_value(), c.ascent_rate.has_value());
        if (f.ascent_rate) {
            EXPECT_NEAR(*f.ascent_rate, *c.ascent_rate, 0.01);
        }
        ASSERT_EQ(f.descent_rate.has_value(), c.descent_rate.has_value());
        if (f.descent_rate) {
            EXPECT_NEAR(*f.descent_rate, *c.descent_rate, 1e-9);
        }
        // A prediction is made while falling only.
        if (f.phase != FlightPhase::descent) {
            EXPECT_FALSE(f.prediction);
        }
    }
}

TEST(FlightFigures, OnePositionTellsNothing) {
    const FlightFigures f = flight_figures(fly({}), 0);
    EXPECT_EQ(f.phase, FlightPhase::unknown);
    EXPECT_FALSE(f.burst);
    EXPECT_FALSE(f.ascent_rate);
    EXPECT_FALSE(f.descent_rate);
}

// After a long gap in reception the rate is that of the last 60 s, not one
// reaching back over the gap.
TEST(FlightFigures, RateAfterAReceptionGap) {
    FlightTrack track = fly({{5, 6000}});  // up to 30500 m
    for (int i = 0; i < 30; ++i)
        track.add({{1714557600 + 7200.0 + i, 48, 11, 20000.0 - 7 * i}, "time"});
    const FlightFigures f = flight_figures(track, 0);
    EXPECT_EQ(f.phase, FlightPhase::descent);
    EXPECT_NEAR(*f.descent_rate, -7.0, 1e-9);

    // One record after the gap: its 60 s say nothing, not "landed".
    FlightTrack sparse = fly({{5, 6000}});
    sparse.add({{1714557600 + 7200.0, 48, 11, 20000.0}, "time"});
    const FlightFigures g = flight_figures(sparse, 0);
    EXPECT_TRUE(g.burst);
    EXPECT_EQ(g.phase, FlightPhase::unknown);
    EXPECT_FALSE(g.descent_rate);
}

// A flight as the fake decoder flies them, once a second: up at 5 m/s to
// 30 km in a west wind that peaks near 11 km, down under the parachute at
// 5.5 e^(h/14 km) m/s in the same winds to the ground at 500 m.
std::vector<TrackPoint> fake_flight() {
    std::vector<TrackPoint> out;
    TrackPoint p{1714557600, 48.0, 11.0, 500};
    bool up = true;
    while (true) {
        out.push_back(p);
        if (!up && p.alt <= 500) return out;
        const double rate = up ? 5.0 : -5.5 * std::exp(p.alt / 14000);
        const double wind = 4 + 26 * std::exp(-std::pow((p.alt - 11000) / 4500, 2));
        p.t += 1;
        p.alt = std::max(500.0, p.alt + rate);
        p.lon += wind / (111320 * std::cos(p.lat * M_PI / 180));
        if (p.alt >= 30000) up = false;
    }
}

FlightTrack track_of(const std::vector<TrackPoint>& points) {
    FlightTrack track(2000, std::nullopt);
    for (const TrackPoint& p : points) track.add({p, "time"});
    return track;
}

// Near the horizon a station hears a falling sonde seconds to minutes apart:
// it is still in descent and gets a prediction from its last record, closer
// to where it comes down than that record.
TEST(FlightFigures, ThinReceptionStillFalls) {
    const std::vector<TrackPoint> flight = fake_flight();
    std::size_t top = 0;
    while (flight[top + 1].alt > flight[top].alt) ++top;
    const TrackPoint& landing = flight.back();
    const struct {
        const char* what;
        int every;     // seconds between frames after the burst
        double until;  // the log ends with the frame at this altitude
        double gap;    // and before that, nothing heard for this many seconds
    } cases[] = {
        {"every 30 s", 30, 6000, 0},
        {"every 90 s", 90, 6000, 0},
        {"every 5 minutes", 300, 3000, 0},
        {"one frame after 10 minutes", 1, 4000, 600},
        {"every 90 s, last heard at 15 km", 90, 15000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TrackPoint> log(flight.begin(), flight.begin() + top + 1);
        std::size_t end = top;
        while (flight[end].alt > c.until) ++end;
        for (std::size_t i = top + c.every; i < end; i += c.every)
            if (flight[i].t <= flight[end].t - c.gap) log.push_back(flight[i]);
        log.push_back(flight[end]);
        const FlightFigures f = flight_figures(track_of(log), 500);
        EXPECT_EQ(f.phase, FlightPhase::descent);
        ASSERT_TRUE(f.prediction);
        EXPECT_EQ(f.prediction->from.t, flight[end].t);
        const geo::LatLon real{landing.lat, landing.lon};
        const double error =
            geo::distance_km({f.prediction->landing.lat, f.prediction->landing.lon}, real);
        EXPECT_LT(error, 0.5);
        EXPECT_LT(error, geo::distance_km({flight[end].lat, flight[end].lon}, real));
    }
}

// What thin reception does not make a descent: a sonde lying still heard
// every few minutes, one heard again climbing, one heard after a silence
// longer than a flight's end takes.
TEST(FlightFigures, ThinReceptionOtherwise) {
    const std::vector<TrackPoint> flight = fake_flight();
    std::vector<TrackPoint> lying = flight;
    for (int i = 1; i <= 5; ++i) {
        TrackPoint p = flight.back();
        p.t += 240 * i;
        p.alt += i % 2 ? 3 : -2;
        lying.push_back(p);
    }
    EXPECT_EQ(flight_figures(track_of(lying), 500).phase, FlightPhase::landed);

    // Up to 20 km, then heard again five minutes later higher up.
    std::vector<TrackPoint> climbing;
    for (std::size_t i = 0; flight[i].alt <= 20000; ++i) climbing.push_back(flight[i]);
    TrackPoint later = climbing.back();
    later.t += 300;
    later.alt += 1500;
    climbing.push_back(later);
    FlightFigures f = flight_figures(track_of(climbing), 500);
    EXPECT_EQ(f.phase, FlightPhase::ascent);
    EXPECT_FALSE(f.prediction);

    // After the burst, heard again 20 minutes later, lower.
    std::vector<TrackPoint> silent(flight.begin(), flight.begin() + 5000);
    TrackPoint again = flight[5000 + 1200];
    silent.push_back(again);
    f = flight_figures(track_of(silent), 500);
    EXPECT_TRUE(f.burst);
    EXPECT_EQ(f.phase, FlightPhase::unknown);
    EXPECT_FALSE(f.prediction);
}

TEST(RecentPositions, BoundedAndEndingWithTheLast) {
    RecentPositions recent;
    // 100 positions a second for 200 s.
    for (int i = 0; i <= 20000; ++i) recent.add({i / 100.0, 48, 11, 1000.0 + i});
    EXPECT_LE(recent.size(), 2 * 60 / RecentPositions::kMinSpacing + 2);
    EXPECT_EQ(recent.back().t, 200.0);
    EXPECT_GE(recent.front().t, 140.0);
    EXPECT_LT(recent.front().t, 140.5);
    // Time running backwards starts again.
    recent.add({10, 48, 11, 5});
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_FALSE(recent.vertical_rate());
}

}  // namespace

// Burst, rates and phase on small fake flights, and the bounded window of
// the last 60 s they are read from.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "flight_figures.h"
#include "flight_track.h"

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

TEST(RecentPositions, BoundedAndEndingWithTheLast) {
    RecentPositions recent;
    // 100 positions a second for 200 s.
    for (int i = 0; i <= 20000; ++i) recent.add({i / 100.0, 48, 11, 1000.0 + i});
    const auto& pts = recent.points();
    EXPECT_LE(pts.size(), 2 * 60 / RecentPositions::kMinSpacing + 2);
    EXPECT_EQ(pts.back().t, 200.0);
    EXPECT_GE(pts.front().t, 140.0);
    EXPECT_LT(pts.front().t, 140.5);
    // Time running backwards starts again.
    recent.add({10, 48, 11, 5});
    ASSERT_EQ(recent.points().size(), 1u);
    EXPECT_FALSE(recent.vertical_rate());
}

}  // namespace

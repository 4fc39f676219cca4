// The landing prediction: the ascent's winds band by band, the fit of the
// fall, and the flight down, on small flights whose answers follow by hand
// (constant winds, a constant fall constant k).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flight/geo.h"
#include "flight/prediction/atmosphere.h"
#include "flight/prediction/descent.h"
#include "flight/prediction/landing_prediction.h"

namespace {

// A flight written leg by leg: each leg holds a climb rate and a wind for a
// while, with a position every `every` seconds.
class Flight {
  public:
    Flight(double alt) : points_{{1.7e9, 48.1, 11.5, alt}} {}
    Flight& leg(double seconds, double climb, double east, double north, double every = 1) {
        const long steps = std::lround(seconds / every);
        for (long i = 0; i < steps; ++i) {
            const TrackPoint& p = points_.back();
            const geo::LatLon at = geo::moved_by({p.lat, p.lon}, {east * every, north * every});
            points_.push_back({p.t + every, at.lat, at.lon, p.alt + climb * every});
        }
        return *this;
    }
    Flight& add(const TrackPoint& p) {
        points_.push_back(p);
        return *this;
    }
    const TrackPoint& last() const { return points_.back(); }
    const std::vector<TrackPoint>& points() const { return points_; }

  private:
    std::vector<TrackPoint> points_;
};

AscentWinds winds_of(const std::vector<TrackPoint>& points) {
    AscentWinds w;
    for (const auto& p : points) w.add(p);
    return w;
}

// The integral of sqrt(density) from `low` to `high`, by the trapezoid rule
// in 1 m steps: a fall at k between them lasts this over k seconds.
double root_density_integral(double low, double high) {
    const int n = static_cast<int>(std::ceil(high - low));
    const double h = (high - low) / n;
    double sum =
        (std::sqrt(atmosphere::isa_density(low)) + std::sqrt(atmosphere::isa_density(high))) / 2;
    for (int i = 1; i < n; ++i) sum += std::sqrt(atmosphere::isa_density(low + i * h));
    return sum * h;
}

// A fall at constant k from where `flight` is, drifting with (east, north):
// one position each time the sonde has dropped `drop` metres more.
void fall(Flight& flight, double k, int steps, double drop, double east, double north) {
    for (int i = 0; i < steps; ++i) {
        const TrackPoint& p = flight.last();
        const double seconds = root_density_integral(p.alt - drop, p.alt) / k;
        const geo::LatLon at = geo::moved_by({p.lat, p.lon}, {east * seconds, north * seconds});
        flight.add({p.t + seconds, at.lat, at.lon, p.alt - drop});
    }
}

std::vector<TrackPoint> since(const std::vector<TrackPoint>& points, double seconds) {
    std::vector<TrackPoint> recent;
    for (const auto& p : points)
        if (p.t >= points.back().t - seconds) recent.push_back(p);
    return recent;
}

void expect_wind(const AscentWinds& w, double alt, double east, double north) {
    SCOPED_TRACE("at " + std::to_string(alt) + " m");
    const auto got = w.wind_at(alt);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->first, east, 1e-6);
    EXPECT_NEAR(got->second, north, 1e-6);
}

TEST(AscentWinds, OnlyWhatLiesBeforeTheHighestPositionCountsAsAscent) {
    // Up to 1000 m at 5 m/s in a wind of 10 m/s east, then down in another.
    Flight f(0);
    f.leg(200, 5, 10, 0);
    const AscentWinds up = winds_of(f.points());
    f.leg(200, -5, -10, 4);
    const AscentWinds down = winds_of(f.points());
    for (const AscentWinds* w : {&up, &down}) {
        expect_wind(*w, 500, 10, 0);
        // The nearest band with data above and below the ascent.
        expect_wind(*w, 20000, 10, 0);
        expect_wind(*w, -900, 10, 0);
    }
}

TEST(AscentWinds, ADipBecomesAscentOnlyWhenTheSondeClimbsHigherStill) {
    // Up to 1000 m (east 10 m/s), down to 800 m (north 5 m/s), up again.
    Flight f(0);
    f.leg(200, 5, 10, 0).leg(40, -5, 0, 5).leg(30, 5, 10, 0);
    // At 950 m, below the top of 1000 m: the band 750-1000 m holds the first
    // climb alone.
    expect_wind(winds_of(f.points()), 900, 10, 0);
    // On past 1000 m: the dip and the climb back join the band, 250 m in 50 s
    // (500 m east), 200 m down in 40 s (200 m north) and 200 m up in 40 s
    // (400 m east): 900 m east and 200 m north in 130 s.
    f.leg(50, 5, 10, 0);
    const AscentWinds w = winds_of(f.points());
    expect_wind(w, 900, 900.0 / 130, 200.0 / 130);
    expect_wind(w, 1100, 10, 0);
}

TEST(AscentWinds, ReadsRealLogsAsTheAirMovedTheSonde) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ten minutes on the ground before the launch: not a calm lowest band.
    Flight waiting(520);
    waiting.leg(600, 0, 0, 0).leg(200, 5, 10, 0);
    expect_wind(winds_of(waiting.points()), 600, 10, 0);

    // A gap in reception from 500 to 1500 m, in another wind: the one step
    // is shared among the four bands it crosses, each at its own speed.
    Flight gap(0);
    gap.leg(100, 5, 10, 0).leg(200, 5, 0, 6, 200).leg(100, 5, 10, 0);
    const AscentWinds g = winds_of(gap.points());
    expect_wind(g, 400, 10, 0);
    expect_wind(g, 800, 0, 6);
    expect_wind(g, 1300, 0, 6);
    expect_wind(g, 1800, 10, 0);

    // A repeated time stamp with another position, a position 10 km off
    // and back, and one without an altitude: none of them moves the wind.
    Flight clean(0);
    clean.leg(200, 5, 10, 0);
    std::vector<TrackPoint> noisy = clean.points();
    const TrackPoint at_550 = noisy[110];
    noisy[120].lon = geo::moved_by({noisy[120].lat, noisy[120].lon}, {10000, 0}).lon;
    noisy.insert(noisy.begin() + 111, {at_550.t, at_550.lat + 0.1, at_550.lon, at_550.alt + 300});
    noisy.insert(noisy.begin() + 131, {at_550.t + 20.5, at_550.lat, at_550.lon, nan});
    expect_wind(winds_of(noisy), 600, 10, 0);

    // Heard on the way up from 2 km only, down in another wind to 1 km: the
    // way down gives the heights the ascent lacks.
    Flight high(2000);
    high.leg(400, 5, 10, 0).leg(200, -15, 0, 7);
    const AscentWinds h = winds_of(high.points());
    expect_wind(h, 2500, 10, 0);
    expect_wind(h, 1500, 0, 7);
    expect_wind(h, 0, 0, 7);
    ASSERT_TRUE(h.lowest_heard().has_value());
    EXPECT_EQ(*h.lowest_heard(), 1000);

    // Heard first on the way down: no ascent, no wind.
    Flight falling(20000);
    falling.leg(200, -20, 10, 0);
    EXPECT_FALSE(winds_of(falling.points()).wind_at(10000).has_value());
    EXPECT_FALSE(AscentWinds().wind_at(0).has_value());
}

TEST(FallFit, TheMedianOverPairsOfPositionsSeesThroughJitterAndOutliers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double k = 5.534;  // 5 m/s at sea level
    // A minute of fall from 3000 m, about a position a second.
    Flight steady(3000);
    fall(steady, k, 60, 6, 0, 0);
    // The same with each altitude 3 m off, up and down by turns: one-second
    // steps then fall 12 m or nothing.
    std::vector<TrackPoint> jitter = steady.points();
    for (std::size_t i = 0; i < jitter.size(); ++i) jitter[i].alt += i % 2 ? 3 : -3;
    // A position 200 m too high, one repeated with another altitude, and one
    // without a number: outvoted or left out.
    Flight outliers = steady;
    const TrackPoint p = outliers.last();
    outliers.add({p.t + 1, p.lat, p.lon, p.alt + 200});
    outliers.add({p.t + 1, p.lat, p.lon, p.alt - 500});
    outliers.add({p.t + 1.5, nan, p.lon, p.alt});
    fall(outliers, k, 10, 6, 0, 0);
    // Ten positions a second: a few of them are fitted, to the same k.
    Flight dense(3000);
    fall(dense, k, 600, 0.6, 0, 0);

    const struct {
        const char* name;
        std::vector<TrackPoint> points;
        double tolerance;
    } cases[] = {
        {"steady", steady.points(), 1e-4},
        {"jitter", jitter, 0.02 * k},
        {"outliers", outliers.points(), 1e-4},
        {"ten a second", dense.points(), 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = descent::fit_fall_constant(c.points, descent::FallFit::median_of_pairs);
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(*got, k, c.tolerance);
    }
    // Where the plain fit of one step after the other is lost: half its
    // steps fall twice as fast, half not at all.
    const auto plain = descent::fit_fall_constant(jitter, descent::FallFit::median_of_steps);
    EXPECT_TRUE(!plain || std::fabs(*plain - k) > 0.3 * k);
}

TEST(LandingPrediction, ConstantWindAndFallGiveTheAnalyticLanding) {
    // Up through a wind of 8 m/s east and 3 m/s south to 6000 m, down at
    // k = 5.534 in the same wind: the minute before 3000 m is what the model
    // sees. It lands after (integral of sqrt(density) from 400 m to the last
    // altitude) / k seconds, that many times the wind from the last position.
    const double k = 5.534;
    const double ground = 400;
    Flight f(0);
    f.leg(6000 / 5, 5, 8, -3);
    fall(f, k, 500, 6, 8, -3);
    const TrackPoint from = f.last();
    const auto got = predict_landing(winds_of(f.points()), since(f.points(), 60), ground);
    ASSERT_TRUE(got.has_value());

    const double seconds = root_density_integral(ground, from.alt) / k;
    const geo::LatLon landing = geo::moved_by({from.lat, from.lon}, {8 * seconds, -3 * seconds});
    EXPECT_NEAR(got->landing.t, from.t + seconds, 0.5);
    EXPECT_LT(geo::distance_km({got->landing.lat, got->landing.lon}, landing), 0.005);
    EXPECT_EQ(got->landing.alt, ground);

    // The path starts at the last position, has a point every 30 s of the
    // fall and ends at the landing.
    const auto& path = got->path;
    EXPECT_EQ(got->from.t, from.t);
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.front().t, from.t);
    EXPECT_EQ(path.front().alt, from.alt);
    for (std::size_t i = 1; i < path.size(); ++i) {
        const double gap = path[i].t - path[i - 1].t;
        if (i + 1 < path.size()) {
            ASSERT_NEAR(gap, 30, 1e-6) << i;
        } else {
            ASSERT_GT(gap, 0);
            ASSERT_LE(gap, 30);
        }
        ASSERT_LT(path[i].alt, path[i - 1].alt) << i;
    }
    EXPECT_EQ(path.back().t, got->landing.t);
    EXPECT_EQ(path.back().lat, got->landing.lat);
    EXPECT_EQ(path.back().lon, got->landing.lon);
}

// The wind changed between the ascent and the descent: up through 10 m/s
// east to 20 km, down at k = 5.534 through 10 m/s east and 3 m/s north to
// 12 km. The descent measured 3 m/s north more than the ascent in every band
// it passed. Over its last 3 km (the bands from 12000 m to 15250 m) it took
// t seconds, and the change counts by t / (t + 150 s); below the sonde it
// fades to 1/e over 2 km, so the corrected landing lies north of the
// uncorrected one by that share of 3 m/s times the integral of
// e^(-(12000 - h) / 2000) over the seconds of the fall, and every metre of
// fall takes sqrt(density) / k seconds.
TEST(LandingPrediction, TheDescentCorrectsTheWindsStillToCome) {
    const double k = 5.534;
    const double ground = 400;
    Flight f(0);
    f.leg(20000 / 5, 5, 10, 0);
    fall(f, k, 800, 10, 10, 3);
    const TrackPoint from = f.last();
    ASSERT_NEAR(from.alt, 12000, 1e-6);
    const AscentWinds winds = winds_of(f.points());
    const auto recent = since(f.points(), 60);
    const auto plain = predict_landing(winds, recent, ground, WindCorrection::none);
    const auto corrected = predict_landing(winds, recent, ground, WindCorrection::by_descent);
    ASSERT_TRUE(plain && corrected);

    const double measured = root_density_integral(12000, 15250) / k;
    const double trust = measured / (measured + 150);
    double carried = 0;  // metres north the change carries the sonde
    for (double h = ground + 0.5; h < from.alt; h += 1)
        carried += trust * 3 * std::exp(-(from.alt - h) / 2000) *
                   std::sqrt(atmosphere::isa_density(h)) / k;
    const geo::EastNorth moved = geo::east_north_m(
        {plain->landing.lat, plain->landing.lon}, {corrected->landing.lat, corrected->landing.lon});
    EXPECT_NEAR(moved.north, carried, 0.01 * carried);
    EXPECT_NEAR(moved.east, 0, 0.01 * carried);
    EXPECT_EQ(corrected->landing.t, plain->landing.t);

    // Without a change there is nothing to correct: the ascent's winds alone.
    Flight same(0);
    same.leg(20000 / 5, 5, 10, 0);
    fall(same, k, 800, 10, 10, 0);
    const AscentWinds same_winds = winds_of(same.points());
    const auto a =
        predict_landing(same_winds, since(same.points(), 60), ground, WindCorrection::none);
    const auto b =
        predict_landing(same_winds, since(same.points(), 60), ground, WindCorrection::by_descent);
    ASSERT_TRUE(a && b);
    EXPECT_LT(geo::distance_km({a->landing.lat, a->landing.lon}, {b->landing.lat, b->landing.lon}),
              0.001);
}

TEST(LandingPrediction, BelowTheLowestHeightHeardTheWindFadesToCalm) {
    // As above, but heard on the way up from 2000 m only: from there down
    // to the ground at 400 m the wind is (alt - 400) / 1600 of 8 m/s east
    // and 3 m/s south. Each metre of fall takes sqrt(density) / k seconds.
    const double k = 5.534;
    const double ground = 400;
    const double lowest = 2000;
    Flight f(lowest);
    f.leg(4000 / 5, 5, 8, -3);
    fall(f, k, 500, 6, 8, -3);
    const TrackPoint from = f.last();
    const auto got = predict_landing(winds_of(f.points()), since(f.points(), 60), ground);
    ASSERT_TRUE(got.has_value());

    double calm_seconds = 0;  // seconds the full wind would blow below 2000 m
    for (double h = ground + 0.5; h < lowest; h += 1)
        calm_seconds +=
            (h - ground) / (lowest - ground) * std::sqrt(atmosphere::isa_density(h)) / k;
    const double seconds = root_density_integral(lowest, from.alt) / k + calm_seconds;
    const geo::LatLon landing = geo::moved_by({from.lat, from.lon}, {8 * seconds, -3 * seconds});
    EXPECT_LT(geo::distance_km({got->landing.lat, got->landing.lon}, landing), 0.005);
}

TEST(LandingPrediction, NothingWhereNoneCanBeMade) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Flight f(0);
    f.leg(600, 5, 8, -3);
    const std::vector<TrackPoint> rising = since(f.points(), 60);
    const AscentWinds winds = winds_of(f.points());
    fall(f, 5.534, 80, 6, 8, -3);
    const std::vector<TrackPoint> recent = since(f.points(), 60);
    const TrackPoint last = f.last();
    // Heard first on the way down: no winds to fall through.
    Flight heard_falling(3000);
    fall(heard_falling, 5.534, 80, 6, 8, -3);

    std::vector<TrackPoint> unknown_last = recent;
    unknown_last.push_back({last.t + 1, nan, last.lon, last.alt - 6});
    // 1 cm/s down from 2900 m lasts far more than 12 hours.
    const std::vector<TrackPoint> floating = {{0, 48.1, 11.5, 2900}, {100, 48.1, 11.5, 2899}};

    const struct {
        const char* name;
        std::vector<TrackPoint> recent;
        double ground;
    } cases[] = {
        {"no positions", {}, 0},
        {"one position", {last}, 0},
        {"one time stamp", {last, {last.t, last.lat, last.lon, last.alt - 10}}, 0},
        {"rising", rising, 0},
        {"last position without a number", unknown_last, 0},
        {"already at the ground", recent, last.alt},
        {"below the ground", recent, last.alt + 100},
        {"ground unknown", recent, nan},
        {"falling too slowly", floating, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(predict_landing(winds, c.recent, c.ground).has_value());
    }
    EXPECT_TRUE(predict_landing(winds, recent, 0).has_value());
    EXPECT_FALSE(
        predict_landing(winds_of(heard_falling.points()), since(heard_falling.points(), 60), 0)
            .has_value());
}

}  // namespace

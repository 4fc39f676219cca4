// Where a sonde is seen from the station, against values worked by hand
// (R = 6371.0 km; the working is in the comments).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "flight/geo.h"

namespace {

using geo::LatLon;

TEST(Geo, DistanceKm) {
    // One degree of a great circle: 6371 * pi / 180 = 111.194927 km.
    EXPECT_NEAR(geo::distance_km({0, 0}, {0, 1}), 111.194927, 1e-6);
    EXPECT_NEAR(geo::distance_km({48, 11}, {49, 11}), 111.194927, 1e-6);
    // A quarter of a great circle, equator to pole: 6371 * pi / 2 = 10007.543 km.
    EXPECT_NEAR(geo::distance_km({0, 30}, {90, 0}), 10007.543, 1e-3);
    // (0,0) to (1,1): h = sin^2(0.5 deg) * (1 + cos 1 deg)
    //   = 7.615242e-5 * 1.999848 = 1.522932e-4; c = 2 asin(sqrt h) = 0.02468227 rad;
    //   6371 * c = 157.2494 km.
    EXPECT_NEAR(geo::distance_km({0, 0}, {1, 1}), 157.2494, 1e-3);
    // Across the date line the short way: 0.2 deg of the equator = 22.239 km.
    EXPECT_NEAR(geo::distance_km({0, 179.9}, {0, -179.9}), 22.239, 1e-3);
    EXPECT_EQ(geo::distance_km({48.1, 11.5}, {48.1, 11.5}), 0);
}

TEST(Geo, BearingDeg) {
    const struct {
        LatLon from, to;
        double want;
    } cases[] = {
        {{0, 0}, {1, 0}, 0},
        {{0, 0}, {0, 1}, 90},
        {{0, 0}, {-1, 0}, 180},
        {{0, 0}, {0, -1}, 270},
        {{0, 179.9}, {0, -179.9}, 90},
        // (0,0) to (1,1): y = sin 1 cos 1, x = sin 1 (cos 0 = 1, sin 0 = 0), so
        // the bearing is atan(cos 1 deg) = atan(0.9998477) = 45 - 0.0043636 deg.
        {{0, 0}, {1, 1}, 44.995636},
        // Along the parallel of 60 N the great circle sets off north of east:
        // y = sin 10 cos 60 = 0.086824, x = cos 60 sin 60 (1 - cos 10) = 0.0065784,
        // atan2(y, x) = 90 - atan(0.075767) = 90 - 4.3329 = 85.6671 deg.
        {{60, 0}, {60, 10}, 85.6671},
        {{48.1, 11.5}, {48.1, 11.5}, 0},  // the same point
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.from.lat << "," << c.from.lon << " to " << c.to.lat << "," << c.to.lon);
        const double b = geo::bearing_deg(c.from, c.to);
        EXPECT_NEAR(b, c.want, 1e-4);
        EXPECT_GE(b, 0);
        EXPECT_LT(b, 360);
    }
}

TEST(Geo, ElevationDeg) {
    // Straight above the station.
    EXPECT_NEAR(geo::elevation_deg({48, 11}, 500, {48, 11}, 10000), 90, 1e-9);
    // A target on the ground a central angle theta away lies theta/2 below
    // the horizon: atan2(R cos t - R, R sin t) = -t/2. One degree: -0.5.
    EXPECT_NEAR(geo::elevation_deg({0, 0}, 0, {0, 1}, 0), -0.5, 1e-9);
    // 10 km north at 10 km up: t = 10/6371 rad; r2 = 6381000 m, r1 = 6371000 m;
    // r2 cos t - r1 = 10000 - 6381000 * t^2 / 2 = 9992.140; r2 sin t = 10015.697;
    // atan(9992.140 / 10015.697) = 44.93255 deg (a flat Earth would say 45).
    const double lat = 10.0 / 6371.0 * 180.0 / M_PI;
    EXPECT_NEAR(geo::elevation_deg({0, 0}, 0, {lat, 0}, 10000), 44.93255, 1e-4);
    // The station's own height lowers the angle: from 1000 m up, the same
    // target: (r2 cos t - 6372000) / (r2 sin t) = 8992.140 / 10015.697, atan = 41.9177.
    EXPECT_NEAR(geo::elevation_deg({0, 0}, 1000, {lat, 0}, 10000), 41.9177, 1e-3);
}

// The cheap order must agree with the haversine distance, near and far,
// across the date line and at the poles.
TEST(Geo, DistanceOrderAgreesWithDistance) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), near(-0.5, 0.5);
    for (const LatLon from : {LatLon{48.1, 11.5}, LatLon{-33.9, 179.9}, LatLon{89.9, 0}}) {
        const geo::DistanceOrder order(from);
        for (int i = 0; i < 2000; ++i) {
            const bool close = i % 2 == 0;
            const LatLon a =
                close ? LatLon{std::clamp(from.lat + near(rng), -90.0, 90.0), from.lon + near(rng)}
                      : LatLon{lat(rng), lon(rng)};
            const LatLon b =
                close ? LatLon{std::clamp(from.lat + near(rng), -90.0, 90.0), from.lon + near(rng)}
                      : LatLon{lat(rng), lon(rng)};
            const double da = geo::distance_km(from, a);
            const double db = geo::distance_km(from, b);
            if (std::fabs(da - db) < 1e-3) continue;  // closer than a metre: either order
            EXPECT_EQ(order.nearness(a) > order.nearness(b), da < db);
        }
    }
}

// The coverage reads a position's nearness and bearing together: they must
// be exactly what each gives alone, or a sector's farthest could change.
TEST(Geo, SeenEqualsNearnessAndBearing) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), near(-0.5, 0.5);
    for (const LatLon from : {LatLon{48.1, 11.5}, LatLon{-33.9, 179.9}, LatLon{89.9, 0}}) {
        const geo::DistanceOrder order(from);
        std::vector<LatLon> places = {from, {-from.lat, from.lon + 180}, {90, 0}, {-90, 0}};
        for (int i = 0; i < 1000; ++i) {
            places.push_back(i % 2 == 0 ? LatLon{std::clamp(from.lat + near(rng), -90.0, 90.0),
                                                 from.lon + near(rng)}
                                        : LatLon{lat(rng), lon(rng)});
        }
        for (const LatLon to : places) {
            const geo::DistanceOrder::Seen seen = order.seen(to);
            EXPECT_EQ(seen.nearness, order.nearness(to));
            EXPECT_EQ(seen.bearing_deg, geo::bearing_deg(from, to));
        }
    }
}

// The farthest of a track is found from the rough nearness wherever it
// tells places apart: it must stay within its bound everywhere, the poles,
// the antipode and longitudes a whole turn apart included.
TEST(Geo, RoughNearnessStaysWithinItsBound) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), near(-0.5, 0.5);
    for (const LatLon from : {LatLon{48.1, 11.5}, LatLon{-33.9, 179.9}, LatLon{90, 0},
                              LatLon{-90, -180}, LatLon{0, -180}}) {
        const geo::DistanceOrder order(from);
        std::vector<LatLon> places = {from,     {-from.lat, from.lon + 180},
                                      {90, 0},  {-90, 0},
                                      {0, 180}, {0, -180},
                                      {45, 90}, {-45, -90}};
        for (int i = 0; i < 20000; ++i) {
            places.push_back(i % 2 == 0 ? LatLon{std::clamp(from.lat + near(rng), -90.0, 90.0),
                                                 std::clamp(from.lon + near(rng), -180.0, 180.0)}
                                        : LatLon{lat(rng), lon(rng)});
        }
        for (const LatLon to : places) {
            EXPECT_LE(std::fabs(order.rough_nearness(to) - order.nearness(to)),
                      geo::DistanceOrder::kRoughError)
                << to.lat << "," << to.lon << " from " << from.lat << "," << from.lon;
        }
    }
}

TEST(Geo, EastNorthAndBack) {
    // One degree of longitude on the equator: 111194.93 m east.
    const geo::EastNorth d = geo::east_north_m({0, 0}, {0, 1});
    EXPECT_NEAR(d.east, 111194.93, 0.01);
    EXPECT_NEAR(d.north, 0, 1e-9);
    // At 60 N a degree of longitude is half as long: 55597.5 m.
    EXPECT_NEAR(geo::east_north_m({60, 10}, {60, 11}).east, 55597.46, 0.01);
    // moved_by undoes it, also across the date line.
    for (const LatLon from : {LatLon{48.1, 11.5}, LatLon{-33.9, 179.99}, LatLon{60, -0.01}}) {
        const LatLon to = geo::moved_by(from, {1500, -2500});
        const geo::EastNorth back = geo::east_north_m(from, to);
        EXPECT_NEAR(back.east, 1500, 0.01);
        EXPECT_NEAR(back.north, -2500, 0.01);
    }
}

// However far a position is moved (a wind gone wrong carries it around the
// Earth many times), its longitude stays in [-180, 180].
TEST(Geo, LongitudeStaysInRange) {
    const struct {
        double lon, want;
    } cases[] = {{180, 180},  {-180, -180}, {179.5, 179.5},
                 {190, -170}, {-190, 170},  {540, -180},
                 {719, -1},   {-721, -1},   {3.1453332e7 + 0.25, 132.25}};
    for (const auto& c : cases) EXPECT_NEAR(geo::normal_longitude(c.lon), c.want, 1e-6) << c.lon;
    EXPECT_TRUE(std::isnan(geo::normal_longitude(NAN)));
    const LatLon far = geo::moved_by({10, 179.9}, {4e9, 0});
    EXPECT_GE(far.lon, -180);
    EXPECT_LE(far.lon, 180);
}

}  // namespace

// /api/coverage on hand-made logs whose farthest points per sector are worked
// by hand, as the logs grow, are replaced and the station moves; and both
// remembering answers (the coverage and the overview) against a fresh
// reading after random changes of the logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "app.h"
#include "changing_sondes.h"
#include "flight/answers/coverage_api.h"
#include "flight/answers/overview_api.h"
#include "flight/coverage.h"
#include "temp_dir.h"

namespace {

// Longer than a timestamp tick and than the time after which a log's
// change time is trusted.
void pause_past_a_tick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

std::string record(int second, const std::string& lat, const std::string& lon, int alt) {
    return "{\"datetime\":\"2024-05-01T10:00:" + std::string(second < 10 ? "0" : "") +
           std::to_string(second) + "Z\",\"lat\":" + lat + ",\"lon\":" + lon +
           ",\"alt\":" + std::to_string(alt) + "}\n";
}

void append(const TempDir& d, const std::string& name, const std::string& bytes) {
    const int fd = open((d / ("logs/sondes/" + name)).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string sector(int from, const std::string& range, const std::string& lat,
                   const std::string& lon, int alt, const std::string& serial, int second,
                   int frames) {
    return "{\"from\":" + std::to_string(from) + ",\"range_km\":" + range + ",\"lat\":" + lat +
           ",\"lon\":" + lon + ",\"alt\":" + std::to_string(alt) + ",\"serial\":\"" + serial +
           "\",\"t\":" + std::to_string(1714557600 + second) +
           ",\"frames\":" + std::to_string(frames) + "}";
}

std::string empty_sector(int from) {
    return "{\"from\":" + std::to_string(from) +
           ",\"range_km\":null,\"lat\":null,\"lon\":null,\"alt\":null,\"serial\":null,\"t\":null,"
           "\"frames\":0}";
}

const char kStationAtZero[] = "[station]\nlatitude = 0\nlongitude = 0\naltitude_m = 0\n";

// A degree of a great circle is 6371 * pi / 180 = 111.195 km. From the
// station at 0,0: north is sector 0, east 18, south 36, west 54. A and C
// reach equally far east: the smaller serial's point stands for the sector.
void write_three_logs(const TempDir& d) {
    d.write("config.ini", kStationAtZero);
    d.write("logs/sondes/A.json", record(0, "1", "0", 100) + "not a record\n" +
                                      record(1, "2", "0", 200) + "{\"frame\":3}\n" +
                                      record(2, "0", "1", 300));
    d.write("logs/sondes/B.json",
            record(0, "-1", "0", 10) + record(1, "0", "-0.5", 20) + record(2, "3", "0", 300));
    d.write("logs/sondes/C.json", record(5, "0", "1", 400));
}

// A log's sectors are found mostly from rough directions and nearness:
// each sector's count and farthest must be those of the exact bearing and
// nearness, for places right on and beside the 5-degree edges, right above
// the station and at the antipode.
TEST(Coverage, RoughSectorsAreTheExactOnes) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> unit(0, 1), tiny(-1e-9, 1e-9);
    for (const geo::LatLon station : {geo::LatLon{48.1, 11.5}, geo::LatLon{-33.9, 179.9},
                                      geo::LatLon{0, 0}, geo::LatLon{89.5, 0}}) {
        const geo::DistanceOrder order(station);
        std::vector<TrackPoint> places = {{0, station.lat, station.lon, 0},
                                          {0, -station.lat, station.lon - 180, 0}};
        // Along the meridian and the parallel (bearings 0, 90, 180, 270), and
        // at random distances on edges found by bisection.
        for (const double d : {1e-7, 1e-3, 0.5, 20.0}) {
            places.push_back({0, std::fmin(90, station.lat + d), station.lon, 0});
            places.push_back({0, std::fmax(-90, station.lat - d), station.lon, 0});
            places.push_back({0, station.lat, std::remainder(station.lon + d, 360.0), 0});
            places.push_back({0, station.lat, std::remainder(station.lon - d, 360.0), 0});
        }
        for (int i = 0; i < 3000; ++i) {
            const double lat = std::fmax(-90, std::fmin(90, station.lat + (unit(rng) - 0.5) * 4));
            const double lon = std::remainder(station.lon + (unit(rng) - 0.5) * 4, 360.0);
            // Bisect along the longitude toward the nearest sector edge.
            const double b = geo::bearing_deg(station, {lat, lon});
            const double edge = std::round(b / kSectorDegrees) * kSectorDegrees;
            double lo = lon - 0.5, hi = lon + 0.5;
            for (int k = 0; k < 60; ++k) {
                const double mid = (lo + hi) / 2;
                const double bm = geo::bearing_deg(station, {lat, mid});
                (std::remainder(bm - edge, 360.0) < 0 ? lo : hi) = mid;
            }
            // Beside the edge on one side, then on it, then just past it:
            // a position is tried first in the sector of the one before.
            places.push_back({0, lat, lo + tiny(rng) * (i % 3 == 0), 0});
            places.push_back({0, lat, lo, 0});
            places.push_back({0, lat, hi, 0});
            places.push_back({0, lat, lon, 0});
        }
        LogCoverage rough;
        std::map<int, std::pair<std::int64_t, std::pair<double, std::size_t>>> exact;
        for (std::size_t i = 0; i < places.size(); ++i) {
            TrackPoint p = places[i];
            if (p.lat == 0 && p.lon == 0) continue;
            p.t = static_cast<double>(i);
            rough.add(order, p);
            const auto seen = order.seen({p.lat, p.lon});
            auto [it, fresh] = exact.try_emplace(sector_of(seen.bearing_deg));
            ++it->second.first;
            if (fresh || seen.nearness < it->second.second.first)
                it->second.second = {seen.nearness, i};
        }
        rough.settle(order);
        ASSERT_EQ(rough.sectors.size(), exact.size());
        for (const LogCoverage::Sector& s : rough.sectors) {
            SCOPED_TRACE(s.sector);
            const auto& want = exact.at(s.sector);
            EXPECT_EQ(s.positions, want.first);
            EXPECT_EQ(s.farthest.t, static_cast<double>(want.second.second));
            EXPECT_EQ(s.search.settled_nearness(), want.second.first);
        }
    }
}

TEST(Coverage, FarthestPointOfEachSectorFromHandMadeLogs) {
    TempDir d;
    write_three_logs(d);
    const App app = make_app(d.path());
    const std::string body = coverage_response(app).body;
    EXPECT_EQ(body.rfind("{\"station\":{\"lat\":0,\"lon\":0,\"alt\":0},\"logs\":3,\"frames\":8,"
                         "\"sectors\":[",
                         0),
              0u)
        << body;
    for (const std::string& s : {
             sector(0, "333.585", "3", "0", 300, "B", 2, 3),
             sector(90, "111.195", "0", "1", 300, "A", 2, 2),
             sector(180, "111.195", "-1", "0", 10, "B", 0, 1),
             sector(270, "55.597", "0", "-0.5", 20, "B", 1, 1),
             empty_sector(5),
             empty_sector(355),
         }) {
        EXPECT_NE(body.find(s), std::string::npos) << s << "\nin " << body;
    }
    EXPECT_EQ(body.find("\"from\":360"), std::string::npos);
}

TEST(Coverage, GrownReplacedAndMovedStation) {
    TempDir d;
    write_three_logs(d);
    pause_past_a_tick();
    const App app = make_app(d.path());
    coverage_response(app);

    // A grows farther east: read on from where it stopped.
    append(d, "A.json", record(3, "0", "2", 500));
    pause_past_a_tick();
    const auto before = app.coverage_logs->counts();
    std::string body = coverage_response(app).body;
    EXPECT_NE(body.find(sector(90, "222.39", "0", "2", 500, "A", 3, 3)), std::string::npos) << body;
    EXPECT_EQ(app.coverage_logs->counts().grown, before.grown + 1);
    EXPECT_EQ(app.coverage_logs->counts().whole, before.whole);

    // B is replaced by a shorter log: north falls back to A, south is empty.
    d.write("logs/sondes/B.json", record(1, "0", "-0.5", 20));
    pause_past_a_tick();
    body = coverage_response(app).body;
    EXPECT_NE(body.find(sector(0, "222.39", "2", "0", 200, "A", 1, 2)), std::string::npos) << body;
    EXPECT_NE(body.find(empty_sector(180)), std::string::npos) << body;

    // The station moves a degree east: everything is measured from there.
    d.write("config.ini", "[station]\nlatitude = 0\nlongitude = 1\n");
    body = coverage_response(app).body;
    EXPECT_NE(body.find(sector(270, "166.792", "0", "-0.5", 20, "B", 1, 1)), std::string::npos)
        << body;
    EXPECT_EQ(body, coverage_response(make_app(d.path())).body);

    // A log deleted is forgotten.
    ASSERT_EQ(unlink((d / "logs/sondes/C.json").c_str()), 0);
    coverage_response(app);
    EXPECT_EQ(app.coverage_logs->size(), 2u);
}

TEST(Coverage, WithoutStationPositionOrSondes) {
    TempDir d;
    d.write("config.ini", "[station]\nlatitude = 91\nlongitude = 0\n");
    const App app = make_app(d.path());
    EXPECT_EQ(coverage_response(app).body,
              "{\"sectors\":[],\"message\":\"no station position in config.ini\"}");
    d.write("config.ini", kStationAtZero);
    const std::string body = coverage_response(app).body;
    EXPECT_EQ(
        body.rfind("{\"station\":{\"lat\":0,\"lon\":0,\"alt\":0},\"logs\":0,\"frames\":0,", 0), 0u)
        << body;
    EXPECT_NE(body.find(empty_sector(0)), std::string::npos);
}

// The remembering answers against a fresh reading (a new memory) after each
// of many random changes: appends whole and in pieces, rewrites with the
// modification time put back, truncation, replacement, deletion.
TEST(RememberedAnswers, SameAsAFreshReadingAfterEveryChange) {
    struct Answer {
        const char* name;
        std::string (*of)(const App&);
    };
    const Answer answers[] = {
        {"coverage", [](const App& a) { return coverage_response(a).body; }},
        {"overview", [](const App& a) { return overview_response(a, "points=10").body; }},
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        TempDir d;
        d.write("config.ini", kStationAtZero);
        const App app = make_app(d.path());
        ChangingSondes station(app.sondes_dir, seed, true);
        std::deque<std::string> trace;
        for (int i = 0; i < 120; ++i) {
            trace.push_back(station.step());
            if (trace.size() > 6) trace.pop_front();
            std::string steps;
            for (const auto& t : trace) steps += "\n  " + t;
            for (const Answer& a : answers) {
                ASSERT_EQ(a.of(app), a.of(make_app(d.path())))
                    << a.name << ", seed " << seed << ", step " << i << ", after:" << steps;
            }
        }
        for (const auto& c : {app.coverage_logs->counts(), app.overview_logs->counts()}) {
            EXPECT_GT(c.unchanged, 0u) << seed;
            EXPECT_GT(c.grown, 0u) << seed;
            EXPECT_GT(c.whole, 0u) << seed;
        }
        EXPECT_LE(app.coverage_logs->size(), station.entries());
        EXPECT_LE(app.overview_logs->size(), station.entries());
    }
}

}  // namespace

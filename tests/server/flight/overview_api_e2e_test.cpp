// /api/overview against the real orva-web: the period and the points
// clamped, the 200 newest and "more", "live" on either side of two minutes,
// the landing as /api/sonde predicts it, and entries that are not logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

const char kConfig[] = "[station]\nlatitude = 0\nlongitude = 0\naltitude_m = 0\n";

std::string record(std::time_t t, double lat, double lon, double alt) {
    char when[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &tm);
    char buf[200];
    std::snprintf(
        buf, sizeof(buf),
        "{\"type\":\"RS41\",\"datetime\":\"%s\",\"lat\":%.4f,\"lon\":%.4f,\"alt\":%.1f}\n", when,
        lat, lon, alt);
    return buf;
}

// `n` positions a second apart climbing 5 m/s.
std::string climb(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += record(1714557600 + i, 0.1 + 0.001 * i, 0.1 + 0.002 * i, 100 + 5.0 * i);
    return s;
}

void write_log(const TempDir& d, const std::string& serial, const std::string& text,
               long seconds_ago) {
    const std::string path = d / ("logs/sondes/" + serial + ".json");
    d.write("logs/sondes/" + serial + ".json", text);
    const timespec t[2] = {{std::time(nullptr) - seconds_ago, 0},
                           {std::time(nullptr) - seconds_ago, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

std::vector<std::string> serials(const std::string& body) {
    std::vector<std::string> out;
    const std::string key = "{\"serial\":\"";
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        const auto start = at + key.size();
        out.push_back(body.substr(start, body.find('"', start) - start));
    }
    return out;
}

// The text of the member `name` of the entry of `serial` (up to the next
// member), e.g. member(body, "A", "live") == "true".
std::string member(const std::string& body, const std::string& serial, const std::string& name) {
    const auto entry = body.find("{\"serial\":\"" + serial + "\"");
    if (entry == std::string::npos) return "(no entry)";
    const auto at = body.find("\"" + name + "\":", entry);
    if (at == std::string::npos) return "(no member)";
    const auto start = at + name.size() + 3;
    int depth = 0;
    auto end = start;
    for (; end < body.size(); ++end) {
        const char c = body[end];
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) break;
    }
    return body.substr(start, end - start);
}

TEST(OverviewApi, PeriodsAndPointsClamped) {
    TempDir d;
    d.write("config.ini", kConfig);
    write_log(d, "H1", climb(45), 1800);
    write_log(d, "H3", climb(5), 3 * 3600 + 60);
    write_log(d, "H30", climb(5), 30 * 3600);
    write_log(d, "D10", climb(5), 239 * 3600);
    write_log(d, "D40", climb(5), 960 * 3600);
    RunningServer s(d.path());
    const struct {
        const char* query;
        int hours;
        std::vector<std::string> serials;
        int points;  // thinned as /api/sonde thins to as many
    } cases[] = {
        {"", 24, {"H1", "H3"}, 300},
        {"?hours=1", 1, {"H1"}, 300},
        {"?hours=48&points=20", 48, {"H1", "H3", "H30"}, 20},
        {"?hours=0&points=3", 1, {"H1"}, 10},
        {"?hours=-5&points=-1", 1, {"H1"}, 10},
        {"?hours=99999&points=99999", 720, {"H1", "H3", "H30", "D10"}, 2000},
        {"?hours=x&points=1e3", 24, {"H1", "H3"}, 300},
    };
    for (const auto& c : cases) {
        const auto r = http_request(s.port(), "GET", std::string("/api/overview") + c.query);
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.body.rfind("{\"hours\":" + std::to_string(c.hours) +
                                   ",\"station\":{\"lat\":0,\"lon\":0,\"alt\":0},\"sondes\":[",
                               0),
                  0u)
            << c.query << ": " << r.body;
        EXPECT_EQ(serials(r.body), c.serials) << c.query;
        const auto sonde = http_request(s.port(), "GET",
                                        "/api/sonde?serial=H1&points=" + std::to_string(c.points));
        EXPECT_EQ(member(r.body, "H1", "points"), member(sonde.body, "H1", "points")) << c.query;
        EXPECT_EQ(r.body.substr(r.body.size() - 11), "],\"more\":0}") << c.query;
    }
}

TEST(OverviewApi, TheNewest200AndMore) {
    TempDir d;
    for (int i = 0; i < 203; ++i) {
        char serial[8];
        std::snprintf(serial, sizeof(serial), "S%03d", i);
        write_log(d, serial, climb(2), 600 + i);
    }
    RunningServer s(d.path());
    const auto r = http_request(s.port(), "GET", "/api/overview");
    const auto got = serials(r.body);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(got.front(), "S000");
    EXPECT_EQ(got.back(), "S199");
    EXPECT_EQ(r.body.substr(r.body.size() - 11), "],\"more\":3}");
    EXPECT_NE(r.body.find("\"station\":null"), std::string::npos);
}

TEST(OverviewApi, LiveWithinTwoMinutes) {
    TempDir d;
    write_log(d, "NOW", climb(2), 0);
    write_log(d, "IN", climb(2), 110);
    write_log(d, "OUT", climb(2), 130);
    RunningServer s(d.path());
    const auto r = http_request(s.port(), "GET", "/api/overview");
    EXPECT_EQ(member(r.body, "NOW", "live"), "true");
    EXPECT_EQ(member(r.body, "IN", "live"), "true");
    EXPECT_EQ(member(r.body, "OUT", "live"), "false");
    EXPECT_EQ(member(r.body, "OUT", "last"),
              "{\"t\":1714557601,\"lat\":0.101,\"lon\":0.102,\"alt\":105}");
    // The log's last write, the clock "live" goes by, not the sonde's time.
    EXPECT_NEAR(std::stoll(member(r.body, "OUT", "modified")), std::time(nullptr) - 130, 2);
}

TEST(OverviewApi, LandingOfAFallingSondeIsTheFlightViewsPrediction) {
    TempDir d;
    d.write("config.ini", kConfig);
    std::string flight;
    // A drift of about 22 m/s: winds beyond what the atmosphere allows are left out.
    for (int i = 0; i < 400; ++i) {
        const double alt = i < 250 ? 100 + 40.0 * i : 100 + 40.0 * 250 - 25.0 * (i - 250);
        flight += record(1714557600 + 4 * i, 0.0004 * i, 0.0007 * i, alt);
    }
    write_log(d, "FALL", flight, 5);
    write_log(d, "UP", climb(100), 5);
    RunningServer s(d.path());
    const auto o = http_request(s.port(), "GET", "/api/overview").body;
    const auto f = http_request(s.port(), "GET", "/api/sonde?serial=FALL").body;
    EXPECT_EQ(member(o, "FALL", "phase"), "\"descent\"");
    const std::string landing = member(o, "FALL", "landing");
    const auto at = f.find("\"landing\":{\"t\":");
    ASSERT_NE(at, std::string::npos) << f;
    const std::string t = f.substr(at + 15, f.find(',', at) - at - 15);
    const auto lat_at = f.find("\"lat\":", at) + 6;
    const std::string lat = f.substr(lat_at, f.find(',', lat_at) - lat_at);
    const auto lon_at = f.find("\"lon\":", at) + 6;
    const std::string lon = f.substr(lon_at, f.find(',', lon_at) - lon_at);
    EXPECT_EQ(landing, "{\"lat\":" + lat + ",\"lon\":" + lon + ",\"t\":" + t + "}");
    EXPECT_EQ(member(o, "UP", "phase"), "\"ascent\"");
    EXPECT_EQ(member(o, "UP", "landing"), "null");
}

TEST(OverviewApi, EntriesThatAreNotLogsAndTornLogs) {
    TempDir d;
    d.mkdir("logs/sondes");
    d.write("outside.json", climb(3));
    ASSERT_EQ(symlink((d / "outside.json").c_str(), (d / "logs/sondes/L.json").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "logs/sondes/F.json").c_str(), 0644), 0);
    d.mkdir("logs/sondes/DIR.json");
    write_log(d, "E", "", 10);
    std::string torn = climb(3);
    torn += "{\"datetime\":\"2024-05-01T10:00:09Z\",\"lat\":1,\"lon\":2,\"alt\":5";
    write_log(d, "T", torn, 20);
    RunningServer s(d.path());
    const auto r = http_request(s.port(), "GET", "/api/overview");
    EXPECT_EQ(serials(r.body), (std::vector<std::string>{"E", "T"})) << r.body;
    EXPECT_NE(r.body.find("{\"serial\":\"E\",\"type\":\"\",\"phase\":\"unknown\",\"live\":true,"
                          "\"last\":null,\"points\":[],\"landing\":null,\"modified\":"),
              std::string::npos)
        << r.body;
    // The unfinished last record counts, as in /api/sonde.
    EXPECT_EQ(member(r.body, "T", "last"), "{\"t\":1714557609,\"lat\":1,\"lon\":2,\"alt\":5}");
    const auto f = http_request(s.port(), "GET", "/api/sonde?serial=T").body;
    EXPECT_NE(f.find("\"last\":{\"t\":1714557609,"), std::string::npos) << f;
}

}  // namespace

// The tracker client against a local mock tracker: every kind of answer, the
// batch limit, and the station's own record.
#include "upload/tracker_uploader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "mock_server.h"
#include "temp_dir.h"

namespace {

struct Tracker {
    TempDir dir;
    MockServer server{"mock_tracker.py", {dir / "frames", dir / "mode", dir / "errors"}};
    void mode(const std::string& m) const { dir.write("mode", m); }
    std::vector<std::string> frames() const { return file_lines(dir / "frames"); }
    std::vector<std::string> errors() const { return file_lines(dir / "errors"); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

upload::TrackerConfig fast_config(const Tracker& t) {
    upload::TrackerConfig c;
    c.enabled = true;
    c.url = t.base() + "/sondes/telemetry";
    c.listener_url = t.base() + "/listeners";
    c.interval_s = 1;
    c.timeout_s = 2;
    c.backoff_min_s = 0.2;
    c.backoff_max_s = 0.4;
    return c;
}

upload::StationInfo station() {
    upload::StationInfo s;
    s.callsign = "N0CALL";
    s.software_version = "0.1.0";
    s.lat = 48.2;
    s.lon = 11.6;
    s.alt = 520;
    return s;
}

void fill(upload::Spool& spool, int count, int first = 0) {
    for (int i = first; i < first + count; ++i) {
        TelemetryFrame f;
        f.type = "RS41";
        f.serial = "S1234567";
        f.frame = i;
        f.lat = 48;
        f.lon = 11;
        f.alt = 1000 + i;
        f.datetime = "2024-05-01T09:40:22Z";
        upload::Skip why;
        ASSERT_TRUE(
            spool.append(upload::tracker_frame_json(f, 403.5, 1714556423000000, station(), why)));
    }
}

TEST(TrackerUploader, AnswersThatSendOrRefuse) {
    struct Case {
        const char* mode;
        std::uint64_t sent, refused;
        const char* error;  // in last_error, or "" for none
    } cases[] = {
        {"200", 5, 0, ""},
        {"201", 5, 0, "some frames were old"},
        {"400", 0, 5, "<img src=x onerror=alert(1)> refused"},
        // Taken, but two frames named as dropped, with the tracker's reason.
        {"202-errors", 3, 2, "2 of 5 frames refused: DFM batch too small <b>line two</b>; DFM"},
        // Moved: the same PUT and body follow the redirect.
        {"moved:301", 5, 0, ""},
        {"moved:302", 5, 0, ""},
        {"moved:307", 5, 0, ""},
        {"moved:308", 5, 0, ""},
    };
    for (const Case& c : cases) {
        Tracker t;
        t.mode(c.mode);
        upload::Spool spool(t.dir / "spool", {}, nullptr);
        fill(spool, 5);
        upload::TrackerUploader up(fast_config(t), station(), spool, nullptr);
        up.start();
        ASSERT_TRUE(wait_until([&] { return up.status().sent + up.status().refused == 5; }, 10))
            << c.mode;
        // Done with either way: the cursor moved, nothing is sent again.
        EXPECT_EQ(spool.queued(), 0u);
        upload::TargetStatus s = up.status();
        EXPECT_EQ(s.sent, c.sent) << c.mode;
        EXPECT_EQ(s.refused, c.refused) << c.mode;
        EXPECT_EQ(s.state, c.sent ? "ok" : "refused") << c.mode;
        EXPECT_EQ(t.frames().size(), c.sent) << c.mode;
        EXPECT_NE(s.last_error.find(c.error), std::string::npos) << s.last_error;
        if (c.sent) {
            EXPECT_GT(s.last_ok, 0);
        }
        // The station record went as plain JSON too, redirected or not.
        EXPECT_TRUE(wait_until([&] { return !file_lines(t.dir / "frames.listeners").empty(); }, 5))
            << c.mode;
        EXPECT_TRUE(t.errors().empty()) << t.errors().front();
    }
}

TEST(TrackerUploader, FailuresKeepTheBatchUntilTheTrackerTakesIt) {
    // A server error, no answer, 408, 429, and redirects that go in a loop or
    // to another protocol than http or https.
    for (const char* mode : {"500", "hang", "reset", "408", "429:0", "moved-loop", "moved-ftp"}) {
        Tracker t;
        t.mode(mode);
        upload::Spool spool(t.dir / "spool", {}, nullptr);
        fill(spool, 5);
        upload::TrackerUploader up(fast_config(t), station(), spool, nullptr);
        up.start();
        ASSERT_TRUE(wait_until([&] { return up.status().state == "retrying"; }, 10)) << mode;
        EXPECT_EQ(spool.queued(), 5u) << mode;
        EXPECT_FALSE(up.status().last_error.empty()) << mode;
        fill(spool, 3, 5);  // heard during the outage
        t.mode("200");
        ASSERT_TRUE(wait_until([&] { return up.status().sent == 8; }, 15)) << mode;
        EXPECT_EQ(up.status().state, "ok");
        std::vector<std::string> got = t.frames();
        ASSERT_EQ(got.size(), 8u) << mode;  // each once, in order
        for (int i = 0; i < 8; ++i) {
            EXPECT_NE(got[i].find("\"frame\": " + std::to_string(i) + ","), std::string::npos)
                << got[i];
        }
        EXPECT_TRUE(t.errors().empty()) << t.errors().front();
    }
}

TEST(TrackerUploader, BacklogGoesInRequestsOfAtMostAThousand) {
    Tracker t;
    upload::Spool spool(t.dir / "spool", {}, nullptr);
    fill(spool, 2500);
    upload::TrackerUploader up(fast_config(t), station(), spool, nullptr);
    up.start();
    ASSERT_TRUE(wait_until([&] { return up.status().sent == 2500; }, 30));
    EXPECT_EQ(t.frames().size(), 2500u);
    EXPECT_TRUE(t.errors().empty()) << t.errors().front();  // the mock refuses > 1000
    // The station's own record, once at start.
    std::vector<std::string> listeners = file_lines(t.dir / "frames.listeners");
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_NE(listeners[0].find("\"uploader_callsign\": \"N0CALL\""), std::string::npos);
    EXPECT_NE(listeners[0].find("\"mobile\": false"), std::string::npos);
    EXPECT_NE(listeners[0].find("\"uploader_position\": [48.2, 11.6, 520]"), std::string::npos)
        << listeners[0];
}

// The seconds of each request to `path`, in order.
std::vector<double> request_times(const Tracker& t, const std::string& path) {
    std::vector<double> times;
    for (const std::string& line : file_lines(t.dir / "frames.requests")) {
        if (line.find(" " + path + " ") != std::string::npos) times.push_back(std::stod(line));
    }
    return times;
}

TEST(TrackerUploader, RetryAfterHoldsTheNextAttemptBack) {
    Tracker t;
    t.mode("429:2");
    upload::Spool spool(t.dir / "spool", {}, nullptr);
    fill(spool, 5);
    upload::TrackerUploader up(fast_config(t), station(), spool, nullptr);  // back-off 0.2 s
    up.start();
    ASSERT_TRUE(wait_until([&] { return up.status().state == "retrying"; }, 10));
    t.mode("200");
    ASSERT_TRUE(wait_until([&] { return up.status().sent == 5; }, 10));
    std::vector<double> times = request_times(t, "/sondes/telemetry");
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 1.9);
}

TEST(TrackerUploader, DfmBatchesGoAtTheLongerInterval) {
    Tracker t;
    upload::Spool spool(t.dir / "spool", {}, nullptr);
    upload::TrackerConfig config = fast_config(t);  // every second
    config.dfm_interval_s = 3;
    upload::TrackerUploader up(config, station(), spool, nullptr);
    fill(spool, 1);
    up.note_dfm();
    up.start();
    ASSERT_TRUE(wait_until([&] { return up.status().sent == 1; }, 10));
    for (int i = 1; i < 8; ++i) {  // a frame every 0.5 s
        fill(spool, 1, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(wait_until([&] { return up.status().sent == 8; }, 10));
    std::vector<double> times = request_times(t, "/sondes/telemetry");
    ASSERT_GE(times.size(), 2u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 2.9) << i;
    }
}

TEST(TrackerUploader, StationRecordWithoutAPositionSaysNull) {
    Tracker t;
    upload::Spool spool(t.dir / "spool", {}, nullptr);
    upload::StationInfo bare;
    bare.callsign = "N0CALL";
    bare.software_version = "0.1.0";
    upload::TrackerUploader up(fast_config(t), bare, spool, nullptr);
    up.start();
    ASSERT_TRUE(wait_until([&] { return !file_lines(t.dir / "frames.listeners").empty(); }, 10));
    EXPECT_NE(file_lines(t.dir / "frames.listeners")[0].find("\"uploader_position\": null"),
              std::string::npos);
    EXPECT_TRUE(t.errors().empty()) << t.errors().front();
}

}  // namespace

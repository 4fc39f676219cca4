// The APRS-IS client against a local mock server: login and passcode, the
// newest position per sonde, a refused login, a dropped and a silent server.
#include "upload/aprs_uploader.h"

#include <gtest/gtest.h>

#include "mock_server.h"
#include "temp_dir.h"

namespace {

struct Aprs {
    TempDir dir;
    MockServer server{"mock_aprs.py", {dir / "packets", dir / "mode"}};
    std::vector<std::string> packets() const { return file_lines(dir / "packets"); }
    std::vector<std::string> logins() const { return file_lines(dir / "packets.logins"); }
};

upload::AprsConfig config(const Aprs& a) {
    upload::AprsConfig c;
    c.enabled = true;
    c.server = "127.0.0.1:" + std::to_string(a.server.port());
    c.callsign = "N0CALL";
    c.software_version = "0.1.0";
    c.interval_s = 1;
    c.backoff_min_s = 0.2;
    c.backoff_max_s = 0.4;
    c.silence_s = 3;
    return c;
}

TelemetryFrame frame(const std::string& serial, int n) {
    TelemetryFrame f;
    f.type = "RS41";
    f.serial = serial;
    f.frame = n;
    f.lat = 48.1372;
    f.lon = 11.5756;
    f.alt = 1000 + n;
    return f;
}

TEST(AprsUploader, LogsInAndSendsTheNewestPositionPerSonde) {
    Aprs a;
    upload::AprsUploader up(config(a), nullptr);
    // Heard before the connection: only the newest of each sonde goes.
    for (int n = 0; n < 5; ++n) {
        up.offer(frame("S1111111", n), "094022", 403.5);
        up.offer(frame("S2222222", n), "094022", 403.5);
    }
    up.start();
    ASSERT_TRUE(wait_until([&] { return a.packets().size() >= 2; }, 10));
    EXPECT_EQ(a.logins(), std::vector<std::string>{"user N0CALL pass 13023 vers orva 0.1.0"});
    EXPECT_TRUE(up.status().connected);
    EXPECT_EQ(up.status().state, "ok");
    std::vector<std::string> p = a.packets();
    ASSERT_EQ(p.size(), 2u);
    for (const std::string& packet : p) {
        EXPECT_EQ(packet.rfind("N0CALL>APZORV,TCPIP*:;S", 0), 0u) << packet;
        EXPECT_NE(packet.find("/A=003294"), std::string::npos) << packet;  // 1004 m
    }
    // A newer frame goes at the next interval, not at once per frame.
    for (int n = 5; n < 50; ++n) up.offer(frame("S1111111", n), "094023", 403.5);
    ASSERT_TRUE(wait_until([&] { return a.packets().size() >= 3; }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(a.packets().size(), 3u);
    EXPECT_NE(a.packets()[2].find("/A=003442"), std::string::npos) << a.packets()[2];  // 1049 m
}

TEST(AprsUploader, RefusedLoginSendsNothingAndSaysSo) {
    Aprs a;
    upload::AprsConfig c = config(a);
    c.passcode = 12345;  // not N0CALL's
    upload::AprsUploader up(c, nullptr);
    up.offer(frame("S1111111", 1), "094022", 403.5);
    up.start();
    ASSERT_TRUE(wait_until([&] { return up.status().state == "refused"; }, 10));
    EXPECT_FALSE(up.status().connected);
    EXPECT_NE(up.status().last_error.find("unverified"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(a.packets().empty());
}

TEST(AprsUploader, ReconnectsAfterADropOrASilentServer) {
    for (const char* mode : {"drop", "silent"}) {
        Aprs a;
        a.dir.write("mode", mode);
        upload::AprsUploader up(config(a), nullptr);
        up.offer(frame("S1111111", 1), "094022", 403.5);
        up.start();
        ASSERT_TRUE(wait_until([&] { return a.logins().size() >= 2; }, 15)) << mode;
        a.dir.write("mode", "ok");
        up.offer(frame("S1111111", 2), "094023", 403.5);
        ASSERT_TRUE(wait_until([&] { return a.packets().size() >= 2; }, 15)) << mode;
        EXPECT_NE(a.packets().back().find("/A=003287"), std::string::npos) << a.packets().back();
    }
}

}  // namespace

// The band scan in orva-receiver, with stand-ins for rtl_power, rtl_fm and
// orva-decode on PATH (tests/receiver/standins): carriers appear and go
// quiet, channels start on them and end, with one stick and with two; the
// spectrum and peak files, the offset cache, and a scan that cannot sweep
// while the channels of config.ini run on.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "programs.h"
#include "standins.h"
#include "station/channels.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Three frames of a sonde, as orva-decode prints them.
std::string frames(const std::string& serial, int f_error_hz) {
    std::string out;
    for (int n = 1; n <= 3; ++n)
        out += R"({"type":"RS41","serial":")" + serial + R"(","frame":)" + std::to_string(n) +
               R"(,"datetime":"2024-05-01T10:00:0)" + std::to_string(n) +
               R"(Z","lat":48.1,"lon":11.5,"alt":1200,"f_error_hz":)" + std::to_string(f_error_hz) +
               "}\n";
    return out;
}

struct ScanStation {
    TempDir tmp;
    ScanStation(const std::string& config) {
        tmp.write("station/config.ini", config);
        tmp.mkdir("radio");
    }
    std::string log() const { return tmp.read("station/logs/orva.log"); }
    std::size_t records(const std::string& serial) const {
        return read_lines(tmp / ("station/logs/sondes/" + serial + ".json")).size();
    }
    void carriers(const std::string& lines) const { tmp.write("radio/carriers", lines); }
    std::unique_ptr<Program> receiver() const {
        return std::make_unique<Program>(ORVA_RECEIVER_BINARY,
                                         std::vector<std::string>{"-d", tmp / "station"},
                                         tmp / "receiver.out");
    }
};

TEST(Scan, OneStickDecodesOneCarrierAtATimeAndScansAgainWhenItIsQuiet) {
    ScanStation st("[scan]\nenabled = true\ndwell_s = 1\nquiet_min = 0.05\n");
    // The stick is known to be 1000 Hz low near 405.1 MHz, and so within
    // 2 MHz of it.
    st.tmp.write("station/offset_cache.txt",
                 "0           405.100        -1000      1       2024-05-01T09:00:00Z\n");
    st.carriers("403.5 -60\n405.1 -70\n");
    st.tmp.write("radio/403500000.iq", frames("A1111111", -400));
    st.tmp.write("radio/405099000.iq", frames("B2222222", 250));
    StandIns standins(st.tmp / "radio");
    auto rx = st.receiver();

    // The stronger carrier first; the other waits while the one stick decodes.
    ASSERT_TRUE(wait_until([&] { return st.records("A1111111") == 3; }, 20000))
        << st.log() << st.tmp.read("receiver.out");
    std::string log = st.log();
    EXPECT_TRUE(contains(log, "starting decoder channel 1 on 403.500 MHz")) << log;
    EXPECT_EQ(count(log, "starting decoder channel"), 1u) << log;
    const std::string spectrum = st.tmp.read("station/data/scan_spectrum.json");
    const std::string peaks = st.tmp.read("station/data/scan_peaks.json");
    EXPECT_TRUE(is_json_object(spectrum) && is_json_object(peaks)) << spectrum << peaks;
    EXPECT_EQ(count(spectrum, "],["), 2400u - 1);  // 400 to 406 MHz in 2.5 kHz bins
    EXPECT_TRUE(contains(peaks, R"({"peaks":[[403.5,-60.0],[405.1,-70.0]],"threshold_db":-84.)"))
        << peaks;
    EXPECT_FALSE(fs::exists(st.tmp / "station/data/scan_spectrum.json.tmp"));

    // The carrier goes; its channel ends and the scan finds the other one.
    st.carriers("405.1 -70\n");
    ASSERT_TRUE(wait_until([&] { return st.records("B2222222") == 3; }, 20000)) << st.log();
    log = st.log();
    EXPECT_TRUE(contains(log, "stopping decoder channel 1 (no frame for 0.05 min, 3 frames)"))
        << log;
    EXPECT_TRUE(contains(log, "starting decoder channel 1 on 405.100 MHz")) << log;
    EXPECT_EQ(active_channels_from_log(log), "[\"1\"]") << log;
    // Tuned by the offset cache's entry.
    EXPECT_TRUE(
        contains(st.tmp.read("radio/rtl_fm.calls"), "-d 0 -p 0 -M raw -s 48000 -f 405099000 -\n"));

    rx->signal(SIGTERM);
    EXPECT_EQ(rx->wait_exit(20000), 0);
    EXPECT_EQ(active_channels_from_log(st.log()), "[]");
    EXPECT_TRUE(wait_until([&] { return processes_in(st.tmp / "radio").empty(); }, 5000));
    // Each sonde's error folded in: (-1000 + (250 - 1000)) / 2 at 405.1,
    // a new entry of -400 - 1000 at 403.5.
    const auto cache = read_lines(st.tmp / "station/offset_cache.txt");
    ASSERT_EQ(cache.size(), 4u);
    EXPECT_EQ(cache[2].substr(0, 46), "0           405.100        -875       2       ");
    EXPECT_EQ(cache[3].substr(0, 46), "0           403.500        -1400      1       ");
}

TEST(Scan, TwoSticksDecodeTwoCarriersBesideTheChannelsOfConfigIni) {
    ScanStation st(
        "[channel.1]\nfrequency_mhz = 402.5\ncommand = echo "
        "'{\"serial\":\"F0000001\",\"lat\":1,\"lon\":2,\"alt\":3}'; exec sleep 60\n"
        "[scan]\nenabled = true\ndevices = 0, 1\ndwell_s = 1\nignore_mhz = 404.0\n");
    // The fixed channel's carrier and local interference are not decoded;
    // the band comes in six rows.
    st.carriers("403.5 -60\n405.1 -70\n404.0 -50\n402.5 -65\n");
    st.tmp.write("radio/hop_hz", "1000000");
    st.tmp.write("radio/403500000.iq", frames("A1111111", 0));
    st.tmp.write("radio/405100000.iq", frames("B2222222", 0));
    StandIns standins(st.tmp / "radio");
    auto rx = st.receiver();

    ASSERT_TRUE(wait_until(
        [&] {
            return st.records("A1111111") == 3 && st.records("B2222222") == 3 &&
                   st.records("F0000001") == 1;
        },
        20000))
        << st.log() << st.tmp.read("receiver.out");
    const std::string log = st.log();
    EXPECT_EQ(active_channels_from_log(log), "[\"1\",\"2\",\"3\"]") << log;
    EXPECT_TRUE(contains(log, "starting decoder channel 2 on 403.500 MHz")) << log;
    EXPECT_TRUE(contains(log, "starting decoder channel 3 on 405.100 MHz")) << log;
    EXPECT_EQ(count(log, "starting decoder channel"), 3u) << log;
    // The stronger carrier on the stick that was not sweeping, the other on
    // the sweeping one, which then stops.
    const std::string calls = st.tmp.read("radio/rtl_fm.calls");
    EXPECT_TRUE(contains(calls, "-d 1 -p 0 -M raw -s 48000 -f 403500000 -")) << calls;
    EXPECT_TRUE(contains(calls, "-d 0 -p 0 -M raw -s 48000 -f 405100000 -")) << calls;
    const std::string peaks = st.tmp.read("station/data/scan_peaks.json");
    EXPECT_TRUE(contains(peaks, R"({"peaks":[[403.5,-60.0],[405.1,-70.0]],)")) << peaks;

    rx->signal(SIGTERM);
    EXPECT_EQ(rx->wait_exit(20000), 0);
}

// A clear line in the station log, and the channels of config.ini run on.
TEST(Scan, WithoutAWorkingRtlPowerTheFixedChannelsRunOn) {
    const struct {
        const char* name;
        bool fails;    // the stand-in fails as without a stick
        bool missing;  // no rtl_power on PATH at all
        const char* line;
    } cases[] = {
        {"failing", true, false,
         "scan: stick 0: rtl_power: No supported devices found. (1 failed passes; next in 10 s)"},
        {"missing", false, true, "rtl_power: not found (1 failed passes; next in 10 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanStation st(
            "[channel.1]\nfrequency_mhz = 402.5\ncommand = echo "
            "'{\"serial\":\"F0000001\",\"lat\":1,\"lon\":2,\"alt\":3}'; exec sleep 60\n"
            "[scan]\nenabled = true\ndwell_s = 1\n");
        if (c.fails) st.tmp.write("radio/rtl_power.fail", "");
        std::string path;
        if (c.missing) {
            st.tmp.mkdir("bin");
            fs::create_symlink("/bin/sleep", st.tmp / "bin/sleep");
            path = st.tmp / "bin";
        }
        StandIns standins(st.tmp / "radio", path);
        auto rx = st.receiver();
        EXPECT_TRUE(wait_until(
            [&] { return contains(st.log(), c.line) && st.records("F0000001") == 1; }, 20000))
            << st.log();
        EXPECT_EQ(active_channels_from_log(st.log()), "[\"1\"]");
        rx->signal(SIGTERM);
        EXPECT_EQ(rx->wait_exit(20000), 0);
    }
}

}  // namespace

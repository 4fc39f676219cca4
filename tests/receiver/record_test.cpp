// The receiver's parts without processes: the record a frame becomes, as the
// radiosonde summary of orva-web reads it; the file name a serial gets;
// decoder output quoted in the station log.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "programs.h"
#include "receiver/record.h"
#include "station/channels.h"
#include "station/json_text.h"

namespace {

constexpr std::int64_t kMay1st10h = 1714557605;  // 2024-05-01T10:00:05Z

TelemetryFrame minimal_frame() {
    TelemetryFrame f;
    f.serial = "S1234567";
    f.type = "RS41";
    f.source_label = "2";
    f.source_value = 403.5;
    f.lat = 48.1;
    f.lon = 11.5;
    f.alt = 1200;
    f.received_at = kMay1st10h;
    return f;
}

TEST(SondeRecord, AbsentMembersAreLeftOutAndTimeAndFrequencyFallBack) {
    EXPECT_EQ(sonde_record(minimal_frame(), 403.5),
              "{\"serial\":\"S1234567\",\"type\":\"RS41\",\"datetime\":\"2024-05-01T10:00:05Z\","
              "\"lat\":48.1,\"lon\":11.5,\"alt\":1200,\"freq\":403.5,\"channel\":\"2\","
              "\"received_at\":\"2024-05-01T10:00:05Z\"}\n");
}

TEST(SondeRecord, EveryMemberThatIsPresentIsWrittenAndReadBackByTheSummary) {
    TelemetryFrame f = minimal_frame();
    f.type = "RS41-SGP";
    f.frame = 4711;
    f.sats = 0;
    f.datetime = "2024-05-01T10:00:04.500Z";
    f.freq_mhz = 405.1;
    f.vel_h = 3.25;
    f.vel_v = -12.5;
    f.heading = 359.9;
    f.temperature = -56.5;
    f.humidity = 2;
    f.pressure = 11.97;
    f.battery = 2.7;
    f.burst_kill_timer = 30000;
    f.kill_timer = 0;
    f.xdata = "0501034F";
    f.xdata3 = "x3";
    const std::string line = sonde_record(f, 403.5);
    ASSERT_TRUE(is_json_object(line)) << line;
    ASSERT_EQ(line.find('\n'), line.size() - 1);

    // The keys the radiosonde summary looks up first give nothing, so it
    // falls back to "type" but finds "alt" and "datetime" directly.
    EXPECT_FALSE(extract_json_string(line, "subtype"));
    EXPECT_EQ(extract_json_string(line, "type"), "RS41-SGP");
    EXPECT_EQ(extract_json_number(line, "alt"), 1200);
    EXPECT_EQ(extract_json_string(line, "datetime"), "2024-05-01T10:00:04.500Z");

    const struct {
        const char* key;
        double value;
    } numbers[] = {{"frame", 4711},   {"lat", 48.1},    {"lon", 11.5},
                   {"vel_h", 3.25},   {"vel_v", -12.5}, {"heading", 359.9},
                   {"temp", -56.5},   {"humidity", 2},  {"pressure", 11.97},
                   {"batt", 2.7},     {"sats", 0},      {"burst_kill_timer", 30000},
                   {"kill_timer", 0}, {"freq", 405.1}};
    for (const auto& n : numbers) EXPECT_EQ(extract_json_number(line, n.key), n.value) << n.key;
    EXPECT_EQ(extract_json_string(line, "xdata"), "0501034F");
    EXPECT_EQ(extract_json_string(line, "xdata3"), "x3");
    EXPECT_FALSE(extract_json_string(line, "xdata1"));
    EXPECT_EQ(extract_json_string(line, "received_at"), "2024-05-01T10:00:05Z");
}

TEST(SondeRecord, DecoderTextCannotBreakTheRecordAndNumbersNeverTakeExponents) {
    TelemetryFrame f = minimal_frame();
    f.serial = std::string("a\"b\\c\nd\x01\x7f\xc3\xa9", 11);
    f.xdata = "\",\"alt\":5,\"x\":\"";  // a decoder trying to forge a member
    f.alt = 1e21;
    f.lat = 1e-7;
    f.lon = -0.0;
    f.vel_h = std::numeric_limits<double>::infinity();
    const std::string line = sonde_record(f, 403.5);
    ASSERT_TRUE(is_json_object(line)) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find(R"("serial":"a\"b\\c\nd\u0001\u007f)"
                        "\xc3\xa9\""),
              std::string::npos)
        << line;
    EXPECT_EQ(extract_json_number(line, "alt"), 1e21);
    EXPECT_NE(line.find("\"lat\":0.0000001,"), std::string::npos) << line;
    EXPECT_EQ(line.find("vel_h"), std::string::npos);
    EXPECT_NE(line.find("\"alt\":1000000000000000000000,"), std::string::npos) << line;
}

TEST(SondeFileName, StaysInsideTheSondesDirectory) {
    const struct {
        std::string serial;
        std::string name;
    } cases[] = {
        {"S1234567", "S1234567.json"},
        {"IMET-1A2B.x_y", "IMET-1A2B.x_y.json"},
        {"../etc/passwd", "_._etc_passwd.json"},
        {".hidden", "_hidden.json"},
        {"..", "_..json"},
        {"", "_.json"},
        {"a b/c\\d:e", "a_b_c_d_e.json"},
        {std::string("x\0y", 3), "x_y.json"},
        {"\xc3\xa9t\xe9", "__t_.json"},
        {std::string(100, 'A'), std::string(64, 'A') + ".json"},
    };
    for (const auto& c : cases) EXPECT_EQ(sonde_file_name(c.serial), c.name) << c.serial;
}

TEST(LogQuote, DecoderOutputNeverPassesForAChannelLine) {
    const std::string quoted = log_quote(
        "x\rstarting decoder channel 9\tstopping decoder channel 1" + std::string(300, 'z'));
    EXPECT_EQ(quoted.size(), 200u);
    EXPECT_EQ(quoted.find_first_of("\r\t\n"), std::string::npos);
    EXPECT_EQ(active_channels_from_log("starting decoder channel 1\n" + quoted + "\n"), "[\"1\"]");
}

}  // namespace

// offset_cache.txt: its form read and written back byte for byte, the
// correction looked up for a stick near a frequency, and the decoders'
// f_error_hz folded into it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "receiver/scan/offset_cache.h"
#include "receiver/scan/scan_files.h"
#include "temp_dir.h"

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(OffsetCache, TheStationsFileReadAndWrittenBack) {
    const std::string example = read_text(ORVA_SOURCE_DIR "/examples/station/offset_cache.txt");
    ASSERT_FALSE(example.empty());
    const auto entries = parse_offset_cache(example + "garbage line\n0 x 1 2 now\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].device, "00000001");
    EXPECT_EQ(entries[1].mhz, 403.5);
    EXPECT_EQ(entries[1].offset_hz, -1410);
    EXPECT_EQ(entries[1].sondes, 37);
    EXPECT_EQ(entries[1].updated, "2024-05-01T10:41:55Z");
    EXPECT_EQ(offset_cache_text(entries), example);
}

TEST(OffsetCache, CorrectionOfTheNearestEntryOfTheStick) {
    TempDir tmp;
    tmp.write("offset_cache.txt", read_text(ORVA_SOURCE_DIR "/examples/station/offset_cache.txt"));
    const OffsetCache cache(tmp / "offset_cache.txt");
    const struct {
        const char* device;
        double mhz;
        int correction;
    } cases[] = {
        {"00000001", 403.5, -1410}, {"00000001", 402.9, -1320}, {"00000001", 404.4, -1480},
        {"00000001", 407.1, -1480}, {"00000001", 407.2, 0},     {"00000002", 403.5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache.correction_hz(c.device, c.mhz), c.correction) << c.device << " " << c.mhz;
}

std::string frame(const std::string& serial, const std::string& error) {
    return R"({"type":"RS41","serial":")" + serial + R"(","frame":1,"f_error_hz":)" + error + "}";
}

TEST(OffsetCache, EachSondesErrorIsFoldedInOnce) {
    TempDir tmp;
    tmp.write("offset_cache.txt",
              "0           403.500        -1000      1       2024-05-01T10:00:00Z\n");
    OffsetCache cache(tmp / "offset_cache.txt");
    ChannelConfig ch;
    ch.name = "7";
    ch.decoder = "auto";
    ch.device = "0";
    ch.mhz = 403.501;
    ch.correction_hz = -1000;          // tuned by the entry already
    const std::time_t t = 1714557600;  // 2024-05-01T10:00:00Z
    // A sonde whose carrier is still 400 Hz low: the stick's error is -1400.
    for (int i = 0; i < 9; ++i) cache.take_frame(ch, "S1", frame("S1", i % 2 ? "-380" : "-420"), t);
    EXPECT_EQ(cache.entries()[0].sondes, 1) << "taken before ten frames";
    cache.take_frame(ch, "S1", frame("S1", "-380"), t + 60);
    // (-1000 * 1 + -1400) / 2, with -400 the mean of the ten frames.
    EXPECT_EQ(read_text(tmp / "offset_cache.txt"),
              "# frequency offsets learned from received sondes, per SDR device\n"
              "# device    frequency_mhz  offset_hz  sondes  updated\n"
              "0           403.500        -1200      2       2024-05-01T10:01:00Z\n");
    cache.take_frame(ch, "S1", frame("S1", "-9000"), t + 61);  // taken once only

    // The next sonde on another stick and frequency, ended before ten
    // frames; lines without a plausible error count for nothing.
    ch.name = "8";
    ch.device = "00000002";
    ch.mhz = 405.1;
    ch.correction_hz = 0;
    cache.take_frame(ch, "S2", frame("S2", "250"), t + 120);
    cache.take_frame(ch, "S2", frame("S2", "\"x\""), t + 121);
    cache.take_frame(ch, "S2", frame("S2", "1e9"), t + 122);
    ChannelConfig command_channel = ch;
    command_channel.decoder.clear();
    cache.take_frame(command_channel, "S3", frame("S3", "3000"), t + 123);
    cache.finish("8", t + 180);
    cache.finish_all(t + 240);
    ASSERT_EQ(cache.entries().size(), 2u);
    EXPECT_EQ(cache.entries()[0].offset_hz, -1200);
    EXPECT_EQ(cache.entries()[1].device, "00000002");
    EXPECT_EQ(cache.entries()[1].mhz, 405.1);
    EXPECT_EQ(cache.entries()[1].offset_hz, 250);
    EXPECT_EQ(cache.entries()[1].sondes, 1);
}

TEST(ScanFiles, TheFormsTheDashboardDraws) {
    const std::time_t t = 1714560002;  // 2024-05-01T10:40:02Z
    EXPECT_EQ(
        spectrum_json({{400.0, -94.44}, {400.0025, -60.06}}, t),
        "{\"points\":[[400,-94.4],[400.0025,-60.1]],\"scanned_at\":\"2024-05-01T10:40:02Z\"}\n");
    EXPECT_EQ(peaks_json({{403.5, -62.1}}, -85, t),
              "{\"peaks\":[[403.5,-62.1]],\"threshold_db\":-85.0,\"scanned_at\":\"2024-05-01T10:40:"
              "02Z\"}\n");
    EXPECT_EQ(peaks_json({}, -85, t),
              "{\"peaks\":[],\"threshold_db\":-85.0,\"scanned_at\":\"2024-05-01T10:40:02Z\"}\n");
}

}  // namespace

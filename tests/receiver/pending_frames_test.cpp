#include "receiver/pending_frames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "receiver/receiver.h"
#include "temp_dir.h"

namespace {

std::string dfm_line(int second, const std::string& serial) {
    return "{\"type\":\"DFM\",\"serial\":" + serial + ",\"frame\":" + std::to_string(second) +
           ",\"datetime\":\"2015-03-17T13:09:" + (second < 10 ? "0" : "") + std::to_string(second) +
           ".000Z\",\"lat\":50.02602,\"lon\":7.70338,\"alt\":7763.78,\"sats\":5}";
}

TEST(PendingFrames, KeepsOnlyDfmLinesWithoutTheirSerial) {
    const struct {
        std::string line;
        bool kept;
    } cases[] = {
        {dfm_line(1, "null"), true},
        {dfm_line(1, "\"DFM-314377\""), false},
        {"{\"type\":\"RS41\",\"serial\":null,\"frame\":1}", false},
        {"not json, serial null", false},
    };
    for (const auto& c : cases) {
        PendingFrames pending;
        EXPECT_EQ(pending.keep(c.line, 1000), c.kept) << c.line;
        EXPECT_EQ(pending.empty(), !c.kept) << c.line;
    }
}

TEST(PendingFrames, ReleasesTheLastTenMinutesUnderTheSerialOldestFirst) {
    PendingFrames pending;
    pending.keep(dfm_line(1, "null"), 1000);
    pending.keep(dfm_line(2, "null"), 1400);
    pending.keep(dfm_line(3, "null"), 1601);
    // At 2001 the first is 1001 s old and is dropped; the second is exactly 600 s old.
    const auto lines = pending.release("D3\"14", 2000);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], dfm_line(2, "\"D3\\\"14\""));
    EXPECT_EQ(lines[1], dfm_line(3, "\"D3\\\"14\""));
    EXPECT_TRUE(pending.empty());
    // Memory stays bounded however fast a decoder prints.
    for (int i = 0; i < 5000; ++i) pending.keep(dfm_line(i % 60, "null"), 3000);
    EXPECT_EQ(pending.release("D1", 3000).size(), PendingFrames::kMostLines);
}

// Through a channel: the frames before the serial land in the serial's log, before the frame
// that named it.
TEST(PendingFrames, AChannelLogsTheEarlierFramesUnderTheSerial) {
    TempDir dir;
    dir.mkdir("sondes");
    RecordFiles files;
    StationLog log(dir / "orva.log");
    std::vector<FrameHandler> handlers;
    ChannelConfig config;
    config.name = "1";
    config.mhz = 402.3;
    ChannelLines channel(config, dir / "sondes", files, log, handlers);
    for (int s = 1; s <= 3; ++s) channel.take(dfm_line(s, "null"));
    channel.take(dfm_line(4, "\"DFM-314377\""));
    std::ifstream in(dir / "sondes/D314377.json");
    std::vector<std::string> records;
    for (std::string l; std::getline(in, l);) records.push_back(l);
    ASSERT_EQ(records.size(), 4u);
    for (int s = 1; s <= 4; ++s)
        EXPECT_NE(records[s - 1].find("13:09:0" + std::to_string(s)), std::string::npos)
            << records[s - 1];
    EXPECT_EQ(channel.frames(), 4);
}

}  // namespace

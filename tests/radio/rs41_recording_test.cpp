// The real recording: an RS41 in flight, FM audio with the polarity inverted. Every frame its
// truth file lists must come out with the same values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>

#include "decode_in_memory.h"

namespace radio::test {
namespace {

const std::string kDir = std::string(ORVA_SOURCE_DIR) + "/../shared/recordings/";
const std::string kName = "rs41-L1830070-flight-fm-48k-u8";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Seconds of an "YYYY-MM-DDTHH:MM:SS.mmmZ" within its day, enough to compare times 17 s apart.
double secondsOfDay(const std::string& t) {
    return std::stod(t.substr(11, 2)) * 3600 + std::stod(t.substr(14, 2)) * 60 +
           std::stod(t.substr(17));
}

TEST(Rs41Recording, EveryFrameOfTheTruthFile) {
    struct stat st;
    if (stat((kDir + kName + ".wav").c_str(), &st) != 0)
        GTEST_SKIP() << kDir << " is absent: the real recording's test is skipped";
    const auto lines = decodeBytes(slurp(kDir + kName + ".wav"), {});
    std::map<int, std::string> by_frame;
    for (const auto& l : lines) by_frame[static_cast<int>(*jsonNumber(l, "frame"))] = l;

    std::ifstream truth(kDir + kName + ".truth.jsonl");
    std::string want;
    int frames = 0, temps = 0;
    while (std::getline(truth, want)) {
        // The truth file spaces its members: closed up, the same reader serves both.
        std::string packed;
        bool in_text = false;
        for (char c : want) {
            if (c == '"') in_text = !in_text;
            if (in_text || c != ' ') packed += c;
        }
        ++frames;
        const int frame = static_cast<int>(*jsonNumber(packed, "frame"));
        ASSERT_TRUE(by_frame.count(frame)) << "frame " << frame << " not decoded";
        const std::string& got = by_frame[frame];
        SCOPED_TRACE(got);
        EXPECT_EQ(jsonText(got, "serial"), jsonText(packed, "serial"));
        // The truth file gives the sonde's GPS time; UTC was 17 s behind it in August 2015.
        EXPECT_EQ(secondsOfDay(*jsonText(packed, "datetime")) - 17,
                  secondsOfDay(*jsonText(got, "datetime")));
        EXPECT_EQ(jsonText(got, "datetime")->substr(0, 10),
                  jsonText(packed, "datetime")->substr(0, 10));
        const std::pair<const char*, double> numbers[] = {
            {"lat", 1e-5},    {"lon", 1e-5},      {"alt", 0.01},      {"vel_h", 0.01},
            {"heading", 0.1}, {"vel_v", 0.01},    {"sats", 0},        {"batt", 0.05},
            {"temp", 0.05},   {"humidity", 0.05}, {"pressure", 0.05}, {"burst_timer", 0}};
        for (const auto& [key, tolerance] : numbers) {
            const auto w = jsonNumber(packed, key);
            if (!w) continue;
            ASSERT_TRUE(jsonNumber(got, key)) << key;
            EXPECT_NEAR(*jsonNumber(got, key), *w, tolerance + 1e-9) << key;
            temps += std::string(key) == "temp";
        }
    }
    EXPECT_EQ(frames, 60);
    EXPECT_EQ(lines.size(), 60u);
    EXPECT_GE(temps, 1);
}

}  // namespace
}  // namespace radio::test

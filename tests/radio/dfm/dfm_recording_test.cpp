#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decode_in_memory.h"

namespace radio {
namespace {

const std::string kRecordings = ORVA_SHARED_DIR "/recordings/";
const std::string kWav = kRecordings + "dfm-two-sondes-iq-100k-u8.wav";

std::vector<std::string> decode(const std::string& file, std::optional<double> offset_hz) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return test::decodeBytes(bytes, dsp::InputFormat{}, "dfm", offset_hz);
}

// A member of a flat JSON object as text (a string without its quotes, a number or null); the
// truth file puts a space after the colon.
std::string member(const std::string& line, const std::string& key) {
    const auto at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    size_t begin = at + key.size() + 3;
    if (line[begin] == ' ') ++begin;
    if (line[begin] == '"') {
        ++begin;
        return line.substr(begin, line.find('"', begin) - begin);
    }
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

// Our lines by their datetime.
std::map<std::string, std::string> by_time(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> out;
    for (const auto& l : lines) out[member(l, "datetime")] = l;
    return out;
}

void expect_truth(const std::vector<std::string>& lines, const std::string& sonde) {
    std::ifstream truth(kRecordings + "dfm-two-sondes-iq-100k-u8.truth.jsonl");
    const auto ours = by_time(lines);
    int compared = 0;
    for (std::string want; std::getline(truth, want);) {
        if (member(want, "sonde") != sonde) continue;
        ++compared;
        const std::string when = member(want, "datetime");
        const auto got = ours.find(when);
        ASSERT_NE(got, ours.end()) << "sonde " << sonde << " lost " << when;
        const std::string& line = got->second;
        EXPECT_EQ(member(line, "type"), "DFM");
        // Truth's positions to 5 decimals, altitudes to 0.1 m, speeds to 0.01.
        const struct {
            const char* key;
            double tolerance;
        } fields[] = {{"lat", 6e-6},   {"lon", 6e-6},     {"alt", 0.051},
                      {"vel_h", .006}, {"heading", .006}, {"vel_v", .006}};
        for (const auto& f : fields)
            EXPECT_NEAR(std::stod(member(line, f.key)), std::stod(member(want, f.key)), f.tolerance)
                << sonde << " " << when << " " << f.key;
        EXPECT_EQ(member(line, "sats"), member(want, "sats")) << when;
    }
    EXPECT_EQ(compared, 12);
}

class DfmRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::ifstream(kWav)) GTEST_SKIP() << kWav << " is absent: no real recording to read";
    }
};

TEST_F(DfmRecording, EachSondeByItsOffsetAndTheStrongerWithoutOne) {
    const struct {
        const char* sonde;
        std::optional<double> offset_hz;
    } cases[] = {{"A", -10000.0}, {"B", 10000.0}, {"B", std::nullopt}};  // B is the stronger
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset_hz ? std::to_string(*c.offset_hz) : "no offset");
        const auto lines = decode(kWav, c.offset_hz);
        expect_truth(lines, c.sonde);
        // The serial takes its pieces from several frames: the first seconds go out without it.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(member(lines.front(), "serial"), "null");
    }
}

}  // namespace
}  // namespace radio

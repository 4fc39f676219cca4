#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "decode_in_memory.h"
#include "tests/radio/encoders/kind_signals.h"

namespace radio::test {
namespace {

// Every line printed must be one of the frames sent, field for field; at least `least` of them.
void expect_frames(const KindSignal& sent, const std::vector<std::string>& lines, size_t least,
                   const std::string& what) {
    std::map<std::string, KindSignal::Expected> by_time;
    for (const auto& f : sent.frames) by_time[f.datetime] = f;
    EXPECT_GE(lines.size(), least) << what;
    EXPECT_LE(lines.size(), sent.frames.size()) << what;
    for (const auto& line : lines) {
        const auto it = by_time.find(jsonText(line, "datetime").value_or(""));
        ASSERT_NE(it, by_time.end()) << what << ": " << line;
        EXPECT_EQ(jsonText(line, "type"), sent.kind == "dfm"   ? "DFM"
                                          : sent.kind == "m10" ? "M10"
                                                               : "M20");
        EXPECT_NEAR(jsonNumber(line, "lat").value_or(1e9), it->second.lat, 6e-6) << what << line;
        EXPECT_NEAR(jsonNumber(line, "lon").value_or(1e9), it->second.lon, 6e-6) << what << line;
        EXPECT_NEAR(jsonNumber(line, "alt").value_or(1e9), it->second.alt, 6e-3) << what << line;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(jsonText(lines.back(), "serial"), sent.serial) << what;
}

TEST(KindsThroughTheAir, EveryFieldComesOutAsItWentIn) {
    const KindSignal signals[] = {dfm_signal(13), m10_signal(6), m20_signal(6)};
    struct Case {
        const char* what;
        Channel channel;
        size_t lost;  // frames that may be lost
    } const cases[] = {
        {"IQ, clean, 3 kHz off, clock 100 ppm fast", {30, 100, 3000, false, false, 1}, 0},
        {"audio, inverted, clock 200 ppm slow", {30, -200, 0, true, true, 2}, 0},
        {"IQ at 18 dB, 5 kHz below, clock 100 ppm slow", {18, -100, -5000, false, false, 3}, 1},
        {"audio at 22 dB", {22, 50, 0, true, false, 4}, 1},
    };
    for (const auto& signal : signals)
        for (const auto& c : cases) {
            const std::string what = signal.kind + ", " + c.what;
            dsp::InputFormat format;
            format.iq = !c.channel.audio;
            format.format = c.channel.audio ? dsp::SampleFormat::S16 : dsp::SampleFormat::F32;
            const auto lines = decodeBytes(transmit(signal, c.channel), format, signal.kind);
            // A DFM's first second waits for the next to agree with it: it is never printed.
            const size_t first = signal.kind == "dfm" ? 1 : 0;
            expect_frames(signal, lines, signal.frames.size() - c.lost - first, what);
        }
}

}  // namespace
}  // namespace radio::test

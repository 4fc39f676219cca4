// The fake decoder's flights as the real FrameReader reads them: in each line
// form and for each type, one sonde with the type and serial the reader
// makes, climbing at about 5 m/s to near 30 km, falling, landing and staying.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framereader.h"

namespace {

struct DecoderRun {
    std::vector<std::string> lines;
    int status = -1;
};

// Runs the fake decoder with `args` and reads at most `max_lines` lines of
// its standard output (standard error is dropped).
DecoderRun fake_decoder(const std::string& args, std::size_t max_lines = 100000) {
    const std::string command = "exec sh '" ORVA_SOURCE_DIR
                                "/examples/fake-decoder/orva-fake-decoder' " +
                                args + " 2>/dev/null";
    DecoderRun run;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return run;
    char buf[4096];
    std::string line;
    while (run.lines.size() < max_lines && std::fgets(buf, sizeof(buf), p)) {
        line += buf;
        if (line.back() != '\n') continue;
        line.pop_back();
        run.lines.push_back(line);
        line.clear();
    }
    const int st = pclose(p);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

struct Flight {
    std::vector<TelemetryFrame> frames;
    int other_lines = 0;
};

Flight read_flight(const DecoderRun& run) {
    Flight f;
    FrameReader reader;
    for (const auto& line : run.lines) {
        if (auto frame = reader.parseLine(line, 0, "1"))
            f.frames.push_back(*frame);
        else
            ++f.other_lines;
    }
    return f;
}

// Whether `text` has the shape of `pattern`, in which "d" stands for a
// digit, "h" for an upper-case hexadecimal digit, "[...]" for one of the
// bytes listed, and every other byte for itself.
bool shaped(const std::string& text, const std::string& pattern) {
    std::size_t t = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p, ++t) {
        if (t >= text.size()) return false;
        const char c = text[t];
        const bool digit = c >= '0' && c <= '9';
        if (pattern[p] == 'd') {
            if (!digit) return false;
        } else if (pattern[p] == 'h') {
            if (!digit && !(c >= 'A' && c <= 'F')) return false;
        } else if (pattern[p] == '[') {
            const std::size_t end = pattern.find(']', p);
            if (pattern.substr(p + 1, end - p - 1).find(c) == std::string::npos) return false;
            p = end;
        } else if (pattern[p] != c) {
            return false;
        }
    }
    return t == text.size();
}

std::size_t highest(const std::vector<TelemetryFrame>& frames) {
    std::size_t top = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].alt > frames[top].alt) top = i;
    return top;
}

TEST(FakeDecoder, EveryFormFliesOneSondeUpToBurstAndDownToTheGround) {
    const struct {
        const char* type;
        const char* form;
        const char* reader_type;
        const char* serial;
    } cases[] = {
        {"RS41", "header", "RS41", "[STUVW]ddddddd"},
        {"RS41", "json", "RS41-SGP", "[STUVW]ddddddd"},
        {"RS41", "kv", "RS41-SGP", "[STUVW]ddddddd"},
        {"DFM", "kv", "DFM17", "Ddddddddd"},
        {"DFM", "json", "DFM17", "Ddddddddd"},
        {"M10", "json", "M10", "MEhhhhhhh"},
        {"M20", "kv", "M20", "MECdddddd"},
        // The frame counter and the time of day stay in step, or the serial
        // the reader derives from them would change from frame to frame.
        {"iMet", "json", "IMET", "IMETddddd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.form);
        const DecoderRun run = fake_decoder(std::string("-t ") + c.type + " -f " + c.form +
                                            " -F 402.5 -d 20 -r 0 -S 11");
        ASSERT_EQ(run.status, 0);
        const Flight flight = read_flight(run);
        const auto& fr = flight.frames;
        ASSERT_GT(fr.size(), 300u);
        // A header line per frame, and nothing else that is not a frame.
        EXPECT_EQ(flight.other_lines, std::string(c.form) == "header" ? int(fr.size()) : 0);

        for (const auto& f : fr) {
            ASSERT_EQ(f.serial, fr[0].serial);
            ASSERT_EQ(f.type, c.reader_type);
            ASSERT_EQ(f.freq_mhz, 402.5);
        }
        EXPECT_TRUE(shaped(fr[0].serial, c.serial)) << fr[0].serial;

        const std::size_t top = highest(fr);
        EXPECT_EQ(fr.front().alt, 520);
        EXPECT_GE(fr[top].alt, 28500);
        EXPECT_LE(fr[top].alt, 31500);
        for (std::size_t i = 1; i < fr.size(); ++i) {
            ASSERT_GE(fr[i].frame, fr[i - 1].frame) << i;
            const double climb = (fr[i].alt - fr[i - 1].alt) / 20;
            // Around the top the burst may fall between two frames.
            if (i < top) {
                ASSERT_GT(climb, 4.0) << i;
                ASSERT_LT(climb, 6.5) << i;
                ASSERT_GT(fr[i].vel_v, 4.0) << i;
            } else if (i == top) {
                ASSERT_GT(climb, 0) << i;
            } else if (i == top + 1 || fr[i].alt == 520) {
                ASSERT_LE(climb, 0) << i;
            } else {
                ASSERT_LT(climb, -3.0) << i;
                ASSERT_LT(fr[i].vel_v, -3.0) << i;
            }
        }
        // Landed, drifted east with the wind, and still there at the end.
        const TelemetryFrame& last = fr.back();
        EXPECT_EQ(last.alt, 520);
        EXPECT_EQ(last.vel_v, 0);
        EXPECT_EQ(last.vel_h, 0);
        EXPECT_GT(last.lon - fr.front().lon, 0.1);
        const TelemetryFrame& before = fr[fr.size() - 3];
        EXPECT_EQ(before.alt, 520);
        EXPECT_EQ(before.lat, last.lat);
        EXPECT_EQ(before.lon, last.lon);
        // Still for more than a minute of frames even at 20 s a frame, so a
        // station sees it land.
        std::size_t still = 0;
        while (still < fr.size() && fr[fr.size() - 1 - still].alt == 520 &&
               fr[fr.size() - 1 - still].lat == last.lat &&
               fr[fr.size() - 1 - still].lon == last.lon)
            ++still;
        EXPECT_GT(still, 60u);
    }
}

TEST(FakeDecoder, OptionsShapeTheFlights) {
    // Two flights, one type after the other, then the decoder ends.
    Flight two = read_flight(fake_decoder("-t M10,DFM -n 2 -d 60 -r 0 -S 3"));
    ASSERT_FALSE(two.frames.empty());
    EXPECT_EQ(two.frames.front().type, "M10");
    EXPECT_EQ(two.frames.back().type, "DFM17");
    EXPECT_EQ(two.frames.back().alt, 520);

    // Started late in the flight: only the way down.
    Flight late = read_flight(fake_decoder("-t M10 -o 7000 -d 20 -r 0 -S 3 -b 30000"));
    ASSERT_FALSE(late.frames.empty());
    EXPECT_GT(late.frames.front().alt, 3000);
    EXPECT_EQ(highest(late.frames), 0u);

    // Another launch site and an early burst.
    Flight low = read_flight(fake_decoder("-t DFM -l -33.9,18.6,40 -b 12000 -d 10 -r 0 -S 3"));
    ASSERT_FALSE(low.frames.empty());
    EXPECT_EQ(low.frames.front().lat, -33.9);
    EXPECT_EQ(low.frames.front().alt, 40);
    EXPECT_LE(low.frames[highest(low.frames)].alt, 12000);
    EXPECT_GT(low.frames[highest(low.frames)].alt, 11900);

    // Twenty frames a real second, which keep to the real clock: an iMet
    // sonde, whose serial the reader derives from the time of day and the
    // frame counter, keeps its serial from one second to the next.
    const auto started = std::chrono::steady_clock::now();
    const Flight paced = read_flight(fake_decoder("-t iMet -r 20 -d 1", 30));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1300));
    ASSERT_EQ(paced.frames.size(), 30u);
    for (const auto& f : paced.frames) EXPECT_EQ(f.serial, paced.frames[0].serial);
    const int counted = paced.frames.back().frame - paced.frames.front().frame;
    EXPECT_GE(counted, 1);
    EXPECT_LE(counted, 2);
    EXPECT_EQ(paced.frames[1].datetime.substr(0, 11), paced.frames[0].datetime.substr(0, 11));
    EXPECT_NE(paced.frames[1].datetime, paced.frames[0].datetime);
}

TEST(FakeDecoder, RefusesWhatItCannotFly) {
    for (const char* args : {"-t XX", "-t RS41,", "-f xml", "-l 1,2", "-l a,b,c", "-d 0", "-r -1",
                             "-F x", "-b 100", "-n -1", "extra"}) {
        const DecoderRun run = fake_decoder(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_TRUE(run.lines.empty()) << args;
    }
}

}  // namespace

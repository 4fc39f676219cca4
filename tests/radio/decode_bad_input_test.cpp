// orva-decode given what it cannot use: bad options and lying WAV headers end it with one line on
// standard error and status 2; garbage, silence, clipping and truncated input give no frames and
// a clean end.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "fsk_modulator.h"
#include "rs41_transmitter.h"
#include "temp_dir.h"
#include "test_emulator.h"

namespace radio::test {
namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Outcome decode(const std::string& args, const std::string& input) {
    TempDir dir;
    const std::string in = dir.path() + "/in", out = dir.path() + "/out", err = dir.path() + "/err";
    std::ofstream(in, std::ios::binary) << input;
    // In a cross build the program runs through the emulator, as the other black-box tests do.
    std::string cmd = "timeout 60";
    for (const std::string& part : test_emulator_prefix()) cmd += " " + part;
    cmd += " " ORVA_DECODE_BINARY " " + args + " < " + in + " > " + out + " 2> " + err;
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

std::string wav(uint32_t rate, uint16_t channels, uint16_t bits, const std::string& data) {
    return wavHeader(rate, channels, bits, static_cast<uint32_t>(data.size())) + data;
}

TEST(DecodeBadInput, RefusedWithOneLineAndStatus2) {
    const std::string samples(4000, '\x80');
    std::string block_lies = wav(48000, 1, 16, samples);
    block_lies[32] = 7;  // block align
    const struct {
        const char* name;
        std::string args, input;
    } cases[] = {
        {"unknown option", "rs41 --bogus", samples},
        {"unknown kind", "xyz", samples},
        {"no kind", "", samples},
        {"rate too low", "rs41 -r 8000", samples},
        {"rate too high", "rs41 -r 3000000", samples},
        {"rate not whole", "rs41 -r 48000.5", samples},
        {"rate not a number", "rs41 -r fast", samples},
        {"unknown format", "rs41 --iq --format s24", samples},
        {"offset beyond the band", "rs41 --iq -r 48000 --offset 20000", samples},
        {"option without value", "rs41 -r", samples},
        {"WAV with 3 channels", "rs41", wav(48000, 3, 16, samples)},
        {"WAV with 12-bit samples", "rs41", wav(48000, 1, 12, samples)},
        {"WAV at 1000 Hz", "rs41", wav(1000, 1, 16, samples)},
        {"WAV block size lies", "rs41", block_lies},
        {"WAV without data", "rs41", wav(48000, 1, 16, "").substr(0, 36)},
        {"unknown option, other kinds", "dfm --bogus", samples},
        {"rate too low, auto", "auto -r 8000", samples},
        {"offset beyond the band, M10", "m10 --iq -r 48000 --offset 17000", samples},
        {"WAV block size lies, M20", "m20", block_lies},
    };
    for (const auto& c : cases) {
        const Outcome r = decode(c.args, c.input);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
}

TEST(DecodeBadInput, NoFramesNoCrash) {
    std::mt19937 rng(7);
    std::string garbage(192000, '\0');
    for (char& c : garbage) c = static_cast<char>(rng());
    std::string clipped;
    for (int i = 0; i < 96000; ++i) clipped += (i / 5) % 2 ? "\xff\x7f" : "\x00\x80";
    // A good signal cut off in the middle of its frame.
    const auto frame = airBits(plainFrame(SondeValues{}, CalibrationBytes{}));
    FskSettings fsk;
    std::string signal = iqBytes(modulate(transmission({frame}), fsk), IqFormat::S16);
    const std::string truncated = signal.substr(0, signal.size() / 2 + 1);
    const struct {
        const char* name;
        std::string args, input;
    } cases[] = {
        {"empty", "rs41", ""},
        {"garbage audio", "rs41", garbage},
        {"garbage IQ", "rs41 --iq --format u8", garbage},
        {"garbage f32 IQ", "rs41 --iq --format f32", garbage},
        {"silence", "rs41 --iq", std::string(192000, '\0')},
        {"clipping", "rs41", clipped},
        {"truncated IQ", "rs41 --iq", truncated},
        {"truncated WAV", "rs41", wav(48000, 2, 16, signal).substr(0, 44 + signal.size() / 2 + 1)},
        {"WAV header only", "rs41", wav(48000, 1, 16, "").substr(0, 44)},
        {"garbage IQ, DFM", "dfm --iq --format u8", garbage},
        {"garbage audio, M10", "m10", garbage},
        {"garbage IQ, M20", "m20 --iq --format f32", garbage},
        {"garbage IQ, auto", "auto --iq --format u8", garbage},
        {"silence, auto", "auto --iq", std::string(192000, '\0')},
        {"clipping, DFM", "dfm", clipped},
        {"truncated IQ, auto", "auto --iq", truncated},
    };
    for (const auto& c : cases) {
        const Outcome r = decode(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
    }
}

}  // namespace
}  // namespace radio::test

#include <gtest/gtest.h>

#include <complex>

#include "decode_in_memory.h"
#include "fsk_modulator.h"
#include "rs41_transmitter.h"
#include "tests/radio/encoders/kind_signals.h"

namespace radio::test {
namespace {

std::string rs41_signal(int frames) {
    std::vector<std::vector<uint8_t>> bits;
    SondeValues v;
    for (int i = 0; i < frames; ++i, ++v.frame, v.tow_ms += 1000)
        bits.push_back(airBits(plainFrame(v, CalibrationBytes{})));
    FskSettings fsk;
    fsk.ebn0_db = 30;
    return iqBytes(modulate(transmission(bits), fsk), IqFormat::F32);
}

// One sonde after another on the same frequency, with silence between: each is read, typed as
// what it is, and nothing else is printed.
TEST(AutoKind, FollowsOneSondeAfterAnother) {
    const std::string silence = iqBytes(std::vector<std::complex<float>>(3 * 48000), IqFormat::F32);
    const struct {
        const char* first_type;
        std::string first;
        const char* second_type;
        std::string second;
    } cases[] = {
        {"RS41", rs41_signal(5), "M10", transmit(m10_signal(5), Channel{})},
        {"M20", transmit(m20_signal(5), Channel{}), "DFM", transmit(dfm_signal(6), Channel{})},
    };
    dsp::InputFormat f32_iq;
    f32_iq.iq = true;
    f32_iq.format = dsp::SampleFormat::F32;
    for (const auto& c : cases) {
        const auto lines = decodeBytes(c.first + silence + c.second, f32_iq, "auto");
        size_t first = 0, second = 0;
        for (const auto& line : lines) {
            const auto type = jsonText(line, "type").value_or("none");
            if (type == c.first_type && second == 0)
                ++first;
            else if (type == c.second_type)
                ++second;
            else
                ADD_FAILURE() << c.first_type << " then " << c.second_type << ": " << line;
        }
        EXPECT_GE(first, 4u) << c.first_type;
        EXPECT_GE(second, 4u) << c.second_type;
    }
}

}  // namespace
}  // namespace radio::test

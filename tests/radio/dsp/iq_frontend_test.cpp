#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "radio/dsp/iq_frontend.h"

namespace radio::dsp {
namespace {

// A steady tone at `hz`, its amplitude dropping to a hundredth for `fade` samples in every 480
// while its phase turns once round there: the click a weak signal makes in noise.
std::vector<std::complex<float>> tone(double hz, size_t fade) {
    std::vector<std::complex<float>> iq(48000);
    double phase = 0;
    for (size_t i = 0; i < iq.size(); ++i) {
        phase += 2 * M_PI * hz / 48000;
        const bool faded = i % 480 < fade;
        const double jump = faded ? 2 * M_PI * static_cast<double>(i % 480 + 1) / fade : 0.0;
        iq[i] = std::polar(faded ? 0.01 : 1.0, phase + jump);
    }
    return iq;
}

// The discriminator's mean and its largest value, past the filter's start.
std::pair<double, double> measure(const std::vector<std::complex<float>>& iq, bool weighted) {
    IqFrontend::Settings s;
    s.channel_hz = 24000;
    s.offset_hz = 0.0;
    s.min_rate_hz = 48000;
    s.power_weighted = weighted;
    IqFrontend front(48000, s);
    std::vector<float> out;
    front.push(iq.data(), iq.size(), out);
    double sum = 0, largest = 0;
    for (size_t i = 4800; i < out.size(); ++i) {
        sum += out[i];
        largest = std::max(largest, std::fabs(static_cast<double>(out[i])));
    }
    return {sum / static_cast<double>(out.size() - 4800), largest};
}

// Weighed by power, a steady signal's frequency comes out as the plain discriminator gives it
// (6 kHz off centre: no compression of large steps), and a click, which throws the plain
// discriminator far beyond the signal's frequency, stays within it.
TEST(IqFrontend, PowerWeightingKeepsTheFrequencyAndDampsClicks) {
    const double hz = 6000;
    for (bool weighted : {false, true}) {
        const auto [mean, largest] = measure(tone(hz, 0), weighted);
        EXPECT_NEAR(mean, hz, 30) << weighted;
        EXPECT_LT(largest, hz + 200) << weighted;
    }
    EXPECT_GT(measure(tone(hz, 2), false).second, 1.5 * hz);
    EXPECT_LT(measure(tone(hz, 2), true).second, 1.1 * hz);
}

}  // namespace
}  // namespace radio::dsp

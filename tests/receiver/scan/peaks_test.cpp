// rtl_power's rows read into one spectrum, the noise floor and the peaks
// found in it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "receiver/scan/peaks.h"
#include "receiver/scan/power_csv.h"

namespace {

std::string shown(const std::vector<SpectrumPoint>& points) {
    std::string out;
    for (const auto& p : points) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%s%.4f@%g", out.empty() ? "" : " ", p.mhz, p.db);
        out += buf;
    }
    return out;
}

TEST(PowerPass, RowsOfAPassBecomeOneSpectrum) {
    PowerPass pass(400.0, 400.02);
    // The rows of a sweep in any order, a message of rtl_power between them,
    // empty bins, and a tuning's edge beyond the band.
    EXPECT_TRUE(
        pass.take("2024-05-01, 10:40:02, 400010000, 400025000, 5000.00, 4096, -90, nan, "
                  "-70.5"));
    EXPECT_FALSE(pass.take("Found 1 device(s):"));
    EXPECT_TRUE(pass.take("2024-05-01, 10:40:02, 400000000, 400010000, 5000, 4096, -91.25, -inf"));
    EXPECT_EQ(shown(pass.spectrum()), "400.0000@-91.25 400.0100@-90 400.0200@-70.5");

    for (const char* no_row : {"", "2024-05-01, 10:40:02, 400000000", "a, b, c, d, e, f, g",
                               "2024-05-01, 10:40:02, 400000000, 400010000, 5000, 4096, -91, loud",
                               "2024-05-01, 10:40:02, 400000000, 400010000, 0, 4096, -91",
                               "2024-05-01, 10:40:02, 400000000, 300000000, 5000, 4096, -91",
                               "2024-05-01, 10:40:02, 0, 1e12, 1, 4096, -91"})
        EXPECT_FALSE(parse_power_row(no_row)) << no_row;
}

TEST(Peaks, NoiseFloorIsTheMedian) {
    EXPECT_EQ(noise_floor({}), 0);
    EXPECT_EQ(noise_floor({{1, -90}, {2, -20}, {3, -95}}), -90);
    EXPECT_EQ(noise_floor({{1, -90}, {2, -20}, {3, -95}, {4, -94}}), -92);
}

// A spectrum 400.000 to 400.100 MHz in 2.5 kHz bins at -95 dB, with the
// given bins (MHz, dB) set.
std::vector<SpectrumPoint> band(const std::vector<SpectrumPoint>& set) {
    std::vector<SpectrumPoint> out;
    for (int i = 0; i <= 40; ++i) out.push_back({400.0 + i * 0.0025, -95});
    for (const auto& s : set)
        for (auto& p : out)
            if (std::fabs(p.mhz - s.mhz) < 1e-6) p.db = s.db;
    return out;
}

TEST(Peaks, TableOfSpectra) {
    const struct {
        const char* name;
        std::vector<SpectrumPoint> set;
        std::vector<double> ignore, decoded;
        std::string peaks;
    } cases[] = {
        {"a carrier with its skirts",
         {{400.0475, -75}, {400.05, -60}, {400.0525, -70}},
         {},
         {},
         "400.0500@-60"},
        {"just at the threshold, and just below",
         {{400.02, -85}, {400.06, -85.1}},
         {},
         {},
         "400.0200@-85"},
        {"two sondes 10 kHz apart stay two",
         {{400.04, -60}, {400.05, -62}},
         {},
         {},
         "400.0400@-60 400.0500@-62"},
        {"a carrier's two lobes 5 kHz apart are one, the stronger",
         {{400.045, -70}, {400.0475, -80}, {400.05, -60}},
         {},
         {},
         "400.0500@-60"},
        {"a flat top is one peak", {{400.03, -60}, {400.0325, -60}}, {}, {}, "400.0300@-60"},
        {"at the band's edges", {{400.0, -60}, {400.1, -61}}, {}, {}, "400.0000@-60 400.1000@-61"},
        {"local interference left out",
         {{400.02, -60}, {400.08, -60}},
         {400.0775},
         {},
         "400.0200@-60"},
        {"what is decoded already left out",
         {{400.02, -60}, {400.08, -60}},
         {},
         {400.025},
         "400.0800@-60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spectrum = band(c.set);
        EXPECT_EQ(shown(find_peaks(spectrum, noise_floor(spectrum), 10, c.ignore, c.decoded)),
                  c.peaks);
    }
}

}  // namespace

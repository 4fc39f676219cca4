#include <gtest/gtest.h>

#include <random>

#include "radio/dfm/chip_reader.h"
#include "tests/radio/encoders/dfm_encoder.h"

namespace radio::dfm {
namespace {

// Chips of a few seconds of frames from known values, as soft values with noise, in a polarity.
std::vector<float> soft_chips(int seconds, float polarity, float noise, unsigned seed,
                              int spoilt = -1) {
    std::vector<DataBlock> data;
    for (int n = 0; n < seconds; ++n) {
        test::DfmSecond s;
        s.counter = n;
        s.milliseconds = n * 1000;
        s.lat = 498793700 + n + (n == spoilt ? 100000000 : 0);  // 10 degrees off
        s.lon = -75075400;
        s.alt = 1270000 + 100 * n;
        s.year = 2024;
        s.month = 2;
        s.day = 29;
        s.hour = 23;
        s.minute = 59;
        const auto blocks = test::dfm_data_blocks(s);
        data.insert(data.end(), blocks.begin(), blocks.end());
    }
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, noise);
    std::vector<float> chips;
    for (int i = 0; i < 37; ++i) chips.push_back(gauss(random));  // not on a frame boundary
    for (const auto& frame : test::dfm_frames({{0, 0}}, data))
        for (uint8_t chip : test::manchester_encode(frame))
            chips.push_back(polarity * (chip ? 1.0f : -1.0f) + gauss(random));
    return chips;
}

TEST(DfmChipReader, FindsFramesInEitherPolarityThroughNoise) {
    struct Case {
        float polarity, noise;
        size_t least;  // seconds printed out of 8 (the first waits for a second to agree)
    } const cases[] = {{1, 0, 7}, {-1, 0, 7}, {1, 0.4f, 7}, {-1, 0.5f, 5}};
    for (const auto& c : cases) {
        std::vector<Telemetry> out;
        ChipReader reader([&](const Telemetry& t) { out.push_back(t); });
        const auto chips = soft_chips(8, c.polarity, c.noise, 7);
        reader.push(chips.data(), chips.size());
        EXPECT_GE(out.size(), c.least) << c.polarity << " " << c.noise;
        EXPECT_TRUE(reader.locked());
        for (const auto& t : out) {
            const int n = t.frame;
            EXPECT_NEAR(t.lat, (498793700 + n) * 1e-7, 1e-9) << n;
            EXPECT_NEAR(t.lon, -7.50754, 1e-9) << n;
            EXPECT_NEAR(t.alt, 12700.0 + n, 1e-9) << n;
            EXPECT_EQ(t.second, n) << n;
        }
    }
}

// A second that a wrong correction spoilt (here: sent so) agrees with neither neighbour: it is
// left out, and so is the one after it, which has only the spoilt one before it.
TEST(DfmChipReader, ASecondThatDisagreesWithItsNeighboursIsLeftOut) {
    std::vector<int> printed;
    ChipReader reader([&](const Telemetry& t) { printed.push_back(t.frame); });
    const auto chips = soft_chips(7, 1, 0, 7, 3);
    reader.push(chips.data(), chips.size());
    EXPECT_EQ(printed, (std::vector<int>{1, 2, 5, 6}));
}

TEST(DfmChipReader, NoiseAloneGivesNothing) {
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> chips(200000);
    for (auto& chip : chips) chip = gauss(random);
    int printed = 0;
    ChipReader reader([&](const Telemetry&) { ++printed; });
    reader.push(chips.data(), chips.size());
    EXPECT_EQ(printed, 0);
    EXPECT_FALSE(reader.locked());
}

}  // namespace
}  // namespace radio::dfm

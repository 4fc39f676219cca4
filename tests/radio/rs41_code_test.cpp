// The frame's protection and time: Reed-Solomon corrects 12 bad bytes in each codeword, and with
// 13 nothing wrong is printed; GPS time becomes UTC across week rollovers and leap seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "decode_in_memory.h"
#include "radio/rs41/frame_reader.h"
#include "radio/rs41/gps_time.h"
#include "rs41_transmitter.h"

namespace radio::test {
namespace {

struct Damage {
    int per_codeword;
    bool extended;
    uint32_t seed;
};

// Frame offsets of codeword `which` (its parity, then its share of the data).
std::vector<size_t> codewordBytes(size_t length, int which) {
    std::vector<size_t> at;
    for (size_t i = 0; i < 24; ++i) at.push_back(8 + 24 * which + i);
    for (size_t i = 56 + which; i < length; i += 2) at.push_back(i);
    return at;
}

class Rs41Damage : public ::testing::TestWithParam<Damage> {};

TEST_P(Rs41Damage, CorrectedOrLeftOutNeverWrong) {
    const Damage d = GetParam();
    SondeValues v;
    v.lat = -12.34567;
    v.lon = 123.45678;
    v.alt = 23456.78;
    if (d.extended) v.aux.assign(60, 0x5A);
    const std::vector<uint8_t> plain = plainFrame(v, CalibrationBytes{});
    std::vector<uint8_t> bits = airBits(plain);
    std::mt19937 rng(d.seed);
    for (int which = 0; which < 2; ++which) {
        std::vector<size_t> at = codewordBytes(plain.size(), which);
        std::shuffle(at.begin(), at.end(), rng);
        for (int k = 0; k < d.per_codeword; ++k) {
            const uint8_t flip = static_cast<uint8_t>(1 + rng() % 255);
            for (int b = 0; b < 8; ++b) bits[at[k] * 8 + b] ^= (flip >> b) & 1;
        }
    }
    std::vector<float> soft;
    for (size_t i = 64; i < bits.size(); ++i) soft.push_back(bits[i] ? 1.0f : -1.0f);
    std::vector<std::string> lines;
    rs41::FrameReader reader({}, [&](const std::string& l) { lines.push_back(l); });
    reader.decode(soft.data(), soft.size(), 1.0f, {});

    if (d.per_codeword <= 12) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(jsonNumber(lines[0], "rs_errors"), 2 * d.per_codeword);
    }
    // Whatever is printed is right.
    for (const auto& l : lines) {
        SCOPED_TRACE(l);
        if (auto x = jsonText(l, "serial")) {
            EXPECT_EQ(*x, v.serial);
        }
        if (auto x = jsonNumber(l, "frame")) {
            EXPECT_EQ(*x, v.frame);
        }
        if (auto x = jsonNumber(l, "lat")) {
            EXPECT_NEAR(*x, v.lat, 0.6e-5);
        }
        if (auto x = jsonNumber(l, "lon")) {
            EXPECT_NEAR(*x, v.lon, 0.6e-5);
        }
        if (auto x = jsonNumber(l, "alt")) {
            EXPECT_NEAR(*x, v.alt, 0.015);
        }
        if (auto x = jsonNumber(l, "batt")) {
            EXPECT_NEAR(*x, v.batt, 1e-9);
        }
        if (auto x = jsonText(l, "datetime")) {
            EXPECT_EQ(*x, "2024-02-05T03:46:22.000Z");
        }
        if (auto x = jsonText(l, "aux")) {
            std::string hex;
            for (int i = 0; i < 60; ++i) hex += "5A";
            EXPECT_EQ(*x, hex);
        }
    }
}

std::vector<Damage> damages() {
    std::vector<Damage> list;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        list.push_back({12, seed % 2 == 0, seed});
        list.push_back({13, seed % 2 == 0, seed});
        list.push_back({20, seed % 2 == 0, seed});
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Bytes, Rs41Damage, ::testing::ValuesIn(damages()), [](const auto& info) {
    return std::to_string(info.param.per_codeword) + "_bad_" +
           (info.param.extended ? "extended_" : "standard_") + std::to_string(info.param.seed);
});

TEST(GpsTime, UtcAcrossRolloversAndLeapSeconds) {
    // Hand-computed: GPS time runs 13 s ahead of UTC in 1999, 17 s in 2016, 18 s from 2017.
    const struct {
        uint32_t week, tow_ms;
        const char* utc;
    } cases[] = {
        {0, 0, "1980-01-06T00:00:00.000Z"},
        {1023, 604799000, "1999-08-21T23:59:46.000Z"},
        {1024, 0, "1999-08-21T23:59:47.000Z"},
        {1930, 16000, "2016-12-31T23:59:59.000Z"},
        {1930, 18000, "2017-01-01T00:00:00.000Z"},
        {1930, 19500, "2017-01-01T00:00:01.500Z"},
        {2047, 604799000, "2019-04-06T23:59:41.000Z"},
        {2048, 0, "2019-04-06T23:59:42.000Z"},
        {1856, 43183000, "2015-08-02T11:59:26.000Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rs41::utcFromGps(c.week, c.tow_ms), c.utc) << c.week << " " << c.tow_ms;
}

}  // namespace
}  // namespace radio::test

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>

#include "radio/bits/manchester.h"
#include "radio/dfm/frame.h"
#include "radio/dfm/hamming.h"
#include "radio/dfm/telemetry.h"
#include "tests/radio/encoders/dfm_encoder.h"

namespace radio::dfm {
namespace {

using test::DfmSecond;

TEST(DfmHamming, CorrectsEveryOneBitErrorAndDetectsEveryTwoBitError) {
    for (uint8_t nibble = 0; nibble < 16; ++nibble) {
        const uint8_t word = hamming_encode(nibble);
        auto clean = hamming_decode(word);
        ASSERT_TRUE(clean);
        EXPECT_EQ(clean->value, nibble);
        EXPECT_FALSE(clean->corrected);
        for (int i = 0; i < 8; ++i) {
            auto one = hamming_decode(word ^ (1 << i));
            ASSERT_TRUE(one) << int(nibble) << " bit " << i;
            EXPECT_EQ(one->value, nibble);
            EXPECT_TRUE(one->corrected);
            for (int j = i + 1; j < 8; ++j)
                EXPECT_FALSE(hamming_decode(word ^ (1 << i) ^ (1 << j)))
                    << int(nibble) << " bits " << i << "," << j;
        }
    }
}

// Soft bits: two wrong bits are corrected only when they are the weak ones, and a codeword whose
// soft values favour no codeword clearly is dropped.
TEST(DfmHamming, SoftValuesCorrectTwoWeakWrongBitsOnly) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> wrong;  // bit (first sent = 0) and its size when wrong
        bool decoded;
    };
    const Case cases[] = {
        {"clean", {}, true},
        {"one strong wrong bit", {{2, 1.0f}}, true},
        {"two weak wrong bits", {{1, 0.1f}, {6, 0.2f}}, true},
        {"two strong wrong bits", {{1, 1.0f}, {6, 1.0f}}, false},
    };
    for (const auto& c : cases)
        for (uint8_t nibble = 0; nibble < 16; ++nibble) {
            const uint8_t word = hamming_encode(nibble);
            float soft[8];
            for (int k = 0; k < 8; ++k) soft[k] = (word >> (7 - k)) & 1 ? 1.0f : -1.0f;
            for (const auto& [bit, size] : c.wrong) soft[bit] = soft[bit] > 0 ? -size : size;
            const auto got = hamming_decode_soft(soft);
            if (!c.decoded) {
                EXPECT_FALSE(got) << c.what << " " << int(nibble);
                continue;
            }
            ASSERT_TRUE(got) << c.what << " " << int(nibble);
            EXPECT_EQ(got->value, nibble) << c.what;
            EXPECT_EQ(got->corrected, !c.wrong.empty()) << c.what;
            EXPECT_EQ(got->corrected_bits, static_cast<int>(c.wrong.size())) << c.what;
        }
}

// The blocks of one frame from bits the encoder wrote, with bits flipped on the way.
TEST(DfmBlocks, CorrectWhatTheCodeCanAndDropTheRest) {
    const ConfigBlock config{0xa, 0xc12340};
    const DataBlock first{0x2, 0x1234567890ab}, second{0x8, 0xfedcba987654};
    struct Case {
        const char* what;
        std::vector<size_t> flipped;  // bit positions after the header, as sent
        bool config, first, second;
        int corrected;
    };
    // Sent bit codewords * k + j is bit k of codeword j.
    const size_t data1 = 8 * kConfigCodewords, data2 = data1 + 8 * kDataCodewords;
    const Case cases[] = {
        {"clean", {}, true, true, true, 0},
        {"one bit in each of three codewords", {0, data1 + 5, data2 + 12}, true, true, true, 3},
        {"one bit in two configuration codewords", {0, 1}, true, true, true, 2},
        // More corrections than a block may take: a wrong "correction" hides among them.
        {"one bit in three configuration codewords", {0, 1, 2}, true, true, true, 3},
        {"one bit in four configuration codewords", {0, 1, 2, 4}, false, true, true, 0},
        {"one bit in four codewords of the second data block",
         {data2, data2 + 1, data2 + 2, data2 + 3},
         true,
         true,
         false,
         0},
        {"two bits in one configuration codeword", {3, 3 + 7}, false, true, true, 0},
        {"two bits in one codeword of the first data block",
         {data1 + 4, data1 + 4 + 13 * 7},
         true,
         false,
         true,
         0},
        {"two bits in the second data block's last codeword",
         {data2 + 12, data2 + 25},
         true,
         true,
         false,
         0},
    };
    for (const auto& c : cases) {
        auto bits = test::dfm_frame_bits(config, first, second);
        ASSERT_EQ(bits.size(), kFrameBits);
        EXPECT_EQ(bits_to_number(bits.data(), 16), kHeader);
        for (size_t at : c.flipped) bits[kHeaderBits + at] ^= 1;
        const Blocks blocks = read_blocks(bits.data() + kHeaderBits);
        EXPECT_EQ(blocks.config.has_value(), c.config) << c.what;
        EXPECT_EQ(blocks.data[0].has_value(), c.first) << c.what;
        EXPECT_EQ(blocks.data[1].has_value(), c.second) << c.what;
        EXPECT_EQ(blocks.corrected_bits, c.corrected) << c.what;
        if (blocks.config) {
            EXPECT_EQ(blocks.config->channel, config.channel) << c.what;
            EXPECT_EQ(blocks.config->value, config.value) << c.what;
        }
        if (blocks.data[0]) {
            EXPECT_EQ(blocks.data[0]->value, first.value) << c.what;
        }
        if (blocks.data[1]) {
            EXPECT_EQ(blocks.data[1]->type, second.type) << c.what;
        }
    }
}

// Feeds frames through a reader, as the demodulator would, and keeps what it prints.
std::vector<Telemetry> read_all(const std::vector<std::vector<uint8_t>>& frames,
                                TelemetryReader& reader) {
    std::vector<Telemetry> out;
    for (const auto& bits : frames) {
        const auto chips = test::manchester_encode(bits);
        std::vector<float> soft(chips.begin(), chips.end());
        const auto decoded = manchester_decode(soft.data(), bits.size());
        if (auto t = reader.read(read_blocks(decoded.data() + kHeaderBits))) out.push_back(*t);
    }
    return out;
}

DfmSecond second_at(int n, int32_t lat, int32_t lon, int32_t alt) {
    DfmSecond s;
    s.counter = n;
    s.satellites = 0x8000'0c03;  // five satellites
    s.milliseconds = (n % 60) * 1000;
    s.lat = lat;
    s.lon = lon;
    s.alt = alt;
    s.vel_h = 654;
    s.heading = 35555;
    s.vel_v = -426;
    s.year = 2015;
    s.month = 3;
    s.day = 17;
    s.hour = 13;
    s.minute = 9 + n / 60;
    return s;
}

TEST(DfmTelemetry, EveryFieldComesOutAsItWentIn) {
    struct Case {
        const char* where;
        int32_t lat, lon, alt;
    } const cases[] = {
        {"north east", 498793700, 75075400, 1270000},
        {"south west", -345678901, -1234567890, 3456789},
        {"date line", 0, -1800000000, -1500},
        {"high", 900000000, 1800000000, 4000000},
    };
    for (const auto& c : cases) {
        TelemetryReader reader;
        std::vector<DataBlock> data;
        for (int n = 0; n < 3; ++n) {
            auto blocks = test::dfm_data_blocks(second_at(250 + n, c.lat, c.lon, c.alt));
            data.insert(data.end(), blocks.begin(), blocks.end());
        }
        const uint32_t meas[6] = {};
        const auto out = read_all(test::dfm_frames({{0, meas[0]}}, data), reader);
        ASSERT_EQ(out.size(), 3u) << c.where;
        const Telemetry& t = out[1];
        EXPECT_EQ(t.frame, 251) << c.where;
        EXPECT_EQ(t.year, 2015);
        EXPECT_EQ(t.month, 3);
        EXPECT_EQ(t.day, 17);
        EXPECT_EQ(t.hour, 13);
        EXPECT_EQ(t.minute, 13);
        EXPECT_DOUBLE_EQ(t.second, 11.0);
        EXPECT_NEAR(t.lat, c.lat * 1e-7, 1e-9) << c.where;
        EXPECT_NEAR(t.lon, c.lon * 1e-7, 1e-9) << c.where;
        EXPECT_NEAR(t.alt, c.alt * 0.01, 1e-9) << c.where;
        EXPECT_NEAR(t.vel_h, 6.54, 1e-9);
        EXPECT_NEAR(t.heading, 355.55, 1e-9);
        EXPECT_NEAR(t.vel_v, -4.26, 1e-9);
        EXPECT_EQ(t.sats, 5);
        EXPECT_FALSE(t.serial) << "no configuration block named a serial";
        EXPECT_FALSE(t.subtype);
    }
}

TEST(DfmTelemetry, ASecondThatLostAPositionBlockIsNotPrinted) {
    auto blocks = test::dfm_data_blocks(second_at(7, 100, 200, 300));
    for (uint8_t lost : {0x1, 0x2, 0x3, 0x4}) {
        std::vector<DataBlock> data;
        for (const auto& b : blocks)
            if (b.type != lost) data.push_back(b);
        // The previous second's values must not stand in for the lost one.
        std::vector<DataBlock> two = blocks;
        two.insert(two.end(), data.begin(), data.end());
        TelemetryReader reader;
        EXPECT_EQ(read_all(test::dfm_frames({{0, 0}}, two), reader).size(), 1u)
            << "lost type " << int(lost);
    }
}

TEST(DfmTelemetry, SerialAndSubtypeFromTheHighestChannelOnceComplete) {
    struct Case {
        int channel;
        std::vector<uint32_t> values;
        const char* serial;
        const char* subtype;
    } const cases[] = {
        {0x6, {0x324695}, "DFM-324695", "DFM06"},
        {0xa, {0xc00070, 0xcdb131}, "DFM-514835", "DFM09"},
        {0x7, {0x001040, 0x004c61}, "DFM-17040582", "PS15"},
        {0xb, {0x012340, 0x0abcd1}, "DFM-305441741", "DFM17"},
        {0xc, {0x000010, 0x000021}, "DFM-65538", "DFM09P"},
    };
    const uint32_t meas[6] = {};
    for (const auto& c : cases) {
        TelemetryReader reader;
        const auto cycle = test::dfm_config_cycle(c.channel, c.values, meas);
        // Three rounds of the cycle, a second of data blocks each ten frames.
        std::vector<ConfigBlock> configs;
        for (int round = 0; round < 3; ++round)
            configs.insert(configs.end(), cycle.begin(), cycle.end());
        std::vector<DataBlock> data;
        for (size_t n = 0; n < configs.size() / 5; ++n) {
            auto blocks = test::dfm_data_blocks(second_at(static_cast<int>(n), 1, 2, 3));
            data.insert(data.end(), blocks.begin(), blocks.end());
        }
        const auto out = read_all(test::dfm_frames(configs, data), reader);
        ASSERT_GE(out.size(), 4u) << c.serial;
        EXPECT_FALSE(out.front().serial) << "printed at once, before the serial is complete";
        EXPECT_EQ(out.back().serial.value_or("none"), c.serial);
        EXPECT_EQ(out.back().subtype.value_or("none"), c.subtype);
    }
}

TEST(DfmTelemetry, TemperatureFromTheMeasurementChannels) {
    // R = 220k * (f0 - f3) / f4; 5 kOhm is 25 °C, 20 kOhm is 1/(1/298.15 + ln 4 / 3450) K.
    auto float24 = [](double value) {
        const int exponent = 8;
        return uint32_t(exponent) << 20 | static_cast<uint32_t>(std::lround(value * 256));
    };
    struct Case {
        double ohms;
        double celsius;
    } const cases[] = {{5e3, 25.0}, {20e3, -6.8980}, {60e3, -27.7078}};
    for (const auto& c : cases) {
        const double f4 = 1000, f3 = 100, f0 = f3 + c.ohms / 220e3 * f4;
        const uint32_t meas[6] = {float24(f0), 0, 0, float24(f3), float24(f4), 0};
        const auto cycle = test::dfm_config_cycle(0xa, {0xc00070, 0xcdb131}, meas);
        std::vector<ConfigBlock> configs;
        for (int round = 0; round < 3; ++round)
            configs.insert(configs.end(), cycle.begin(), cycle.end());
        std::vector<DataBlock> data;
        for (size_t n = 0; n < configs.size() / 5; ++n) {
            auto blocks = test::dfm_data_blocks(second_at(static_cast<int>(n), 1, 2, 3));
            data.insert(data.end(), blocks.begin(), blocks.end());
        }
        TelemetryReader reader;
        const auto out = read_all(test::dfm_frames(configs, data), reader);
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(out.back().temp) << c.ohms;
        EXPECT_NEAR(*out.back().temp, c.celsius, 0.01) << c.ohms;
    }
}

}  // namespace
}  // namespace radio::dfm

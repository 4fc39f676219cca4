// RS41 frames assembled from known values, sent through the tests' transmitter and a noisy
// channel in every input form orva-decode takes, must come out value for value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decode_in_memory.h"
#include "fsk_modulator.h"
#include "rs41_transmitter.h"

namespace radio::test {
namespace {

enum class Form { IqS16, IqU8, IqF32, AudioS16, WavIqS16, WavAudioU8 };

struct Channel {
    Form form = Form::IqS16;
    double rate = 48000;
    double ebn0_db = 13;
    double carrier_hz = 0;
    double clock_ppm = 0;
    bool invert = false;
};

struct Case {
    const char* name;
    SondeValues v;
    Channel ch;
    std::vector<int> frames;             // frame numbers sent, one a second
    std::vector<const char*> datetimes;  // what each must print
};

CalibrationBytes testCalibration() {
    CalibrationBytes c{};
    auto put = [&](size_t at, float f) { std::memcpy(&c[at], &f, 4); };
    // References of 750 and 1100 ohms, degrees = -245 + 0.25 * ohms.
    put(0x3D, 750.0f);
    put(0x41, 1100.0f);
    put(0x4D, -245.0f);
    put(0x51, 0.25f);
    put(0x55, 0.0f);
    put(0x59, 1.0f);
    put(0x5D, 0.0f);
    put(0x61, 0.0f);
    std::memcpy(&c[0x218], "RS41-SGP", 8);
    return c;
}

std::string encode(std::vector<std::complex<float>> iq, const Channel& ch) {
    // A receive chain that swaps I and Q turns the spectrum over: every frequency negated.
    if (ch.invert && ch.form != Form::AudioS16 && ch.form != Form::WavAudioU8)
        for (auto& z : iq) z = std::conj(z);
    switch (ch.form) {
        case Form::IqS16:
            return iqBytes(iq, IqFormat::S16);
        case Form::IqU8:
            return iqBytes(iq, IqFormat::U8);
        case Form::IqF32:
            return iqBytes(iq, IqFormat::F32);
        case Form::AudioS16:
            return fmAudioS16(iq, ch.rate, ch.invert);
        case Form::WavIqS16: {
            std::string data = iqBytes(iq, IqFormat::S16);
            return wavHeader(static_cast<uint32_t>(ch.rate), 2, 16,
                             static_cast<uint32_t>(data.size())) +
                   data;
        }
        case Form::WavAudioU8: {
            std::string data = fmAudioU8(iq, ch.rate, ch.invert);
            return wavHeader(static_cast<uint32_t>(ch.rate), 1, 8,
                             static_cast<uint32_t>(data.size())) +
                   data;
        }
    }
    return {};
}

dsp::InputFormat formatOf(const Channel& ch) {
    dsp::InputFormat f;
    f.rate = static_cast<uint32_t>(ch.rate);
    f.iq = ch.form == Form::IqS16 || ch.form == Form::IqU8 || ch.form == Form::IqF32;
    f.format = ch.form == Form::IqU8    ? dsp::SampleFormat::U8
               : ch.form == Form::IqF32 ? dsp::SampleFormat::F32
                                        : dsp::SampleFormat::S16;
    return f;  // WAV input: the header decides, whatever this says
}

SondeValues at(double lat, double lon, double alt) {
    SondeValues v;
    v.lat = lat;
    v.lon = lon;
    v.alt = alt;
    return v;
}

const char* const kT0[] = {"2024-02-05T03:46:22.000Z", "2024-02-05T03:46:23.000Z",
                           "2024-02-05T03:46:24.000Z"};
const std::vector<const char*> kTimes(std::begin(kT0), std::end(kT0));

std::vector<Case> cases() {
    std::vector<Case> list;
    const std::vector<int> three = {100, 101, 102};
    list.push_back({"north_east_iq_s16_offset",
                    at(48.12345, 11.54321, 1000.5),
                    {Form::IqS16, 48000, 13, 3000},
                    three,
                    kTimes});
    list.push_back({"south_west_iq_u8_offset",
                    at(-33.45678, -70.65432, 520.25),
                    {Form::IqU8, 48000, 13, -6500},
                    three,
                    kTimes});
    list.push_back({"equator_meridian_iq_f32", at(0.0, 0.0, 30.0), {Form::IqF32}, three, kTimes});
    list.push_back({"date_line_east", at(10.0, 179.99999, 12000.0), {}, three, kTimes});
    list.push_back({"date_line_west", at(-10.0, -179.99999, 12000.0), {}, three, kTimes});
    list.push_back({"date_line", at(45.0, 180.0, 5000.0), {}, three, kTimes});
    list.push_back({"high_altitude", at(67.5, 21.0, 38500.25), {}, three, kTimes});
    {
        Case c{
            "gps_week_rollover",
            at(48, 11, 1000),
            {},
            three,
            {"2019-04-06T23:59:41.000Z", "2019-04-06T23:59:42.000Z", "2019-04-06T23:59:43.000Z"}};
        c.v.gps_week = 2047;
        c.v.tow_ms = 604799000;
        list.push_back(c);
    }
    {
        // GPS 00:00:17 on 2017-01-01 is the leap second 23:59:60, shown as the second after it.
        Case c{
            "leap_second",
            at(48, 11, 1000),
            {},
            three,
            {"2016-12-31T23:59:59.000Z", "2017-01-01T00:00:00.000Z", "2017-01-01T00:00:00.000Z"}};
        c.v.gps_week = 1930;
        c.v.tow_ms = 16000;
        list.push_back(c);
    }
    {
        Case c{"extended_frame", at(52.1, 5.2, 800), {}, three, kTimes};
        for (int i = 0; i < 40; ++i) c.v.aux.push_back(static_cast<uint8_t>(i * 7));
        list.push_back(c);
    }
    {
        Case c{"encrypted", at(48, 11, 1000), {}, three, {}};
        c.v.encrypted = true;
        list.push_back(c);
    }
    {
        // The calibration pieces the temperature needs (3-6) and the model's (33, 34).
        Case c{"calibration", at(48, 11, 1000), {}, {3, 4, 5, 33, 34, 6}, {}};
        c.v.temp_counts[0] = 88000;  // 880 ohms: -245 + 0.25 * 880 = -25.0 degrees
        c.v.temp_counts[1] = 75000;
        c.v.temp_counts[2] = 110000;
        list.push_back(c);
    }
    list.push_back({"audio_s16", at(48, 11, 1000), {Form::AudioS16, 48000, 14}, three, kTimes});
    list.push_back({"audio_s16_inverted",
                    at(48, 11, 1000),
                    {Form::AudioS16, 48000, 14, 0, 0, true},
                    three,
                    kTimes});
    list.push_back({"wav_audio_u8_22050",
                    at(48, 11, 1000),
                    {Form::WavAudioU8, 22050, 15, 0, 0, true},
                    three,
                    kTimes});
    list.push_back({"iq_s16_spectrum_inverted",
                    at(48, 11, 1000),
                    {Form::IqS16, 48000, 13, 2000, 0, true},
                    three,
                    kTimes});
    list.push_back({"wav_iq_s16_96k_offset",
                    at(48, 11, 1000),
                    {Form::WavIqS16, 96000, 13, 20000},
                    three,
                    kTimes});
    list.push_back({"iq_u8_250k_decimated",
                    at(48, 11, 1000),
                    {Form::IqU8, 250000, 13, -50000},
                    three,
                    kTimes});
    list.push_back(
        {"clock_fast_200ppm", at(48, 11, 1000), {Form::IqS16, 48000, 13, 0, 200}, three, kTimes});
    list.push_back(
        {"clock_slow_200ppm", at(48, 11, 1000), {Form::IqS16, 48000, 13, 0, -200}, three, kTimes});
    list.push_back({"audio_clock_fast_200ppm",
                    at(48, 11, 1000),
                    {Form::AudioS16, 48000, 14, 0, 200},
                    three,
                    kTimes});
    return list;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Rs41RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(Rs41RoundTrip, EveryFieldComesOutAsItWentIn) {
    const Case& c = GetParam();
    const CalibrationBytes cal = testCalibration();
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        SondeValues v = c.v;
        v.frame = c.frames[i];
        v.tow_ms += static_cast<uint32_t>(1000 * i);
        if (v.tow_ms >= 604800000) {
            v.tow_ms -= 604800000;
            ++v.gps_week;
        }
        frames.push_back(airBits(plainFrame(v, cal)));
    }
    FskSettings fsk;
    fsk.sample_rate = c.ch.rate;
    fsk.ebn0_db = c.ch.ebn0_db;
    fsk.carrier_hz = c.ch.carrier_hz;
    fsk.clock_ppm = c.ch.clock_ppm;
    const auto lines =
        decodeBytes(encode(modulate(transmission(frames), fsk), c.ch), formatOf(c.ch));

    ASSERT_EQ(lines.size(), c.frames.size());
    const double vel_h = std::hypot(c.v.east, c.v.north);
    const double heading = std::atan2(c.v.east, c.v.north) * 180 / M_PI;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        SCOPED_TRACE(l);
        EXPECT_EQ(jsonText(l, "type"), "RS41");
        EXPECT_EQ(jsonText(l, "serial"), c.v.serial);
        EXPECT_EQ(jsonNumber(l, "frame"), c.frames[i]);
        EXPECT_NEAR(*jsonNumber(l, "batt"), c.v.batt, 1e-9);
        if (c.v.encrypted) {
            EXPECT_EQ(jsonText(l, "subtype"), "RS41-SGM");
            EXPECT_NE(l.find("\"encrypted\":true"), std::string::npos);
            EXPECT_FALSE(jsonNumber(l, "lat") || jsonNumber(l, "lon") || jsonNumber(l, "alt"));
            continue;
        }
        if (!c.datetimes.empty()) {
            EXPECT_EQ(jsonText(l, "datetime"), c.datetimes[i]);
        }
        EXPECT_NEAR(*jsonNumber(l, "lat"), c.v.lat, 0.6e-5);
        EXPECT_NEAR(*jsonNumber(l, "lon"), c.v.lon, 0.6e-5);
        EXPECT_NEAR(*jsonNumber(l, "alt"), c.v.alt, 0.015);
        EXPECT_NEAR(*jsonNumber(l, "vel_h"), vel_h, 0.02);
        EXPECT_NEAR(*jsonNumber(l, "heading"), heading, 0.2);
        EXPECT_NEAR(*jsonNumber(l, "vel_v"), c.v.up, 0.02);
        EXPECT_EQ(jsonNumber(l, "sats"), c.v.sats);
        if (!c.v.aux.empty()) {
            std::string hex;
            for (uint8_t b : c.v.aux) {
                char two[3];
                std::snprintf(two, sizeof two, "%02X", b);
                hex += two;
            }
            EXPECT_EQ(jsonText(l, "aux"), hex);
        }
        if (c.ch.form == Form::IqS16 || c.ch.form == Form::IqU8 || c.ch.form == Form::WavIqS16) {
            EXPECT_NEAR(*jsonNumber(l, "f_error_hz"),
                        c.ch.invert ? -c.ch.carrier_hz : c.ch.carrier_hz, 150.0);
        }
    }
    if (c.v.temp_counts[0]) {
        // Temperature once pieces 3-6 are in (the last frame), the model once 33 and 34 are.
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_FALSE(jsonNumber(lines[i], "temp"));
        EXPECT_EQ(jsonNumber(lines.back(), "temp"), -25.0);
        EXPECT_FALSE(jsonText(lines[3], "subtype"));
        EXPECT_EQ(jsonText(lines[4], "subtype"), "RS41-SGP");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Rs41RoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace radio::test

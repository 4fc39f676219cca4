// The fields an RS41 computes from its calibration (humidity, the burst countdown): frames from
// the tests' transmitter with hand-chosen coefficients, read block by block, must give the values
// worked out by hand, and nothing until every piece a value needs has arrived.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "radio/rs41/calibration.h"
#include "radio/rs41/frame_content.h"
#include "rs41_transmitter.h"

namespace radio::test {
namespace {

// Counts of 100 per ohm between references of 750 and 1100 ohms; degrees = -245 + ohms / 4.
constexpr uint32_t kTempRefs[2] = {75000, 110000};
constexpr uint32_t countsForDegrees(double celsius) {
    return static_cast<uint32_t>((celsius + 245.0) * 4.0 * 100.0);
}
// Reference capacitors of 0 and 50 pF at 100000 and 200000 counts.
constexpr uint32_t countsForPicofarads(double pf) {
    return static_cast<uint32_t>(100000 + pf * 2000.0);
}

CalibrationBytes fieldCalibration() {
    CalibrationBytes c{};
    auto put = [&](size_t at, float f) { std::memcpy(&c[at], &f, 4); };
    put(0x3D, 750.0f);
    put(0x41, 1100.0f);
    for (size_t polynomial : {0x4D, 0x125}) {  // air, then humidity sensor's temperature
        put(polynomial, -245.0f);
        put(polynomial + 4, 0.25f);
        put(polynomial + 12, 1.0f);  // correction: scale 1, offset 0, gain 0
    }
    put(0x45, 0.0f);
    put(0x49, 50.0f);
    // x = (pF / 40 - 1) * 2, y = (sensor degrees - 20) / 180; rh = 10 + 40 x - 72 x^2 y.
    put(0x75, 40.0f);
    put(0x79, 2.0f);
    put(0x7D + 4 * 0, 10.0f);
    put(0x7D + 4 * 6, 40.0f);
    put(0x7D + 4 * 13, -72.0f);
    std::memcpy(&c[0x218], "RS41-SG", 7);
    return c;
}

// Reads the frames `numbers` (frame n carries calibration piece n % 51) one after another.
std::vector<rs41::FrameContent> readFrames(const SondeValues& v, const CalibrationBytes& cal,
                                           const std::vector<int>& numbers) {
    rs41::Calibration calibration;
    std::vector<rs41::FrameContent> out;
    for (int n : numbers) {
        SondeValues f = v;
        f.frame = n;
        const auto plain = plainFrame(f, cal);
        out.push_back(rs41::readBlocks(plain.data(), plain.size(), calibration));
    }
    return out;
}

std::vector<int> piecesThreeTo19(int except = -1) {
    std::vector<int> n;
    for (int p = 3; p <= 19; ++p)
        if (p != except) n.push_back(p);
    return n;
}

TEST(Rs41Fields, HumidityFromCalibrationAndTemperatures) {
    struct Case {
        const char* name;
        double air, sensor, picofarads;
        std::vector<int> frames;
        std::optional<double> humidity;  // in the last frame; never before it
    } cases[] = {
        // x = 0.25, y = -2/9: 10 + 10 + 1.
        {"sensor_at_air_temperature", -20, -20, 45, piecesThreeTo19(), 21.0},
        // x = 0.25, y = -1/9: 20.5 at the sensor; saturation 611.2 Pa at 0, 286.3 Pa at -10.
        {"heated_sensor", -10, 0, 45, piecesThreeTo19(), 20.5 * 611.2 / 286.3},
        // x = 0.27: 21.38 at the sensor, x 611.2 / 125.4 Pa (-20) = 104.2: shown as saturated.
        {"just_past_saturation", -20, 0, 45.4, piecesThreeTo19(), 100.0},
        // x = 0.35: 24.98 at the sensor, 121.7 in the air: readings not sound.
        {"far_past_saturation", -20, 0, 47, piecesThreeTo19(), std::nullopt},
        {"a_matrix_piece_missing", -20, -20, 45, piecesThreeTo19(10), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SondeValues v;
        v.temp_counts[0] = countsForDegrees(c.air);
        v.humidity_temp_counts[0] = countsForDegrees(c.sensor);
        for (auto* counts : {v.temp_counts, v.humidity_temp_counts}) {
            counts[1] = kTempRefs[0];
            counts[2] = kTempRefs[1];
        }
        v.humidity_counts[0] = countsForPicofarads(c.picofarads);
        v.humidity_counts[1] = countsForPicofarads(0);
        v.humidity_counts[2] = countsForPicofarads(50);
        const auto frames = readFrames(v, fieldCalibration(), c.frames);
        for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_FALSE(frames[i].humidity) << i;
        ASSERT_TRUE(frames.back().temp);
        EXPECT_NEAR(*frames.back().temp, c.air, 1e-9);
        ASSERT_EQ(frames.back().humidity.has_value(), c.humidity.has_value());
        if (c.humidity) {
            EXPECT_NEAR(*frames.back().humidity, *c.humidity, 0.05);
        }
    }
}

TEST(Rs41Fields, HumidityNeedsItsSensorsReadings) {
    // A sonde whose humidity sensor sends nothing (all counts zero) shows no humidity.
    SondeValues v;
    v.temp_counts[0] = countsForDegrees(-20);
    v.temp_counts[1] = kTempRefs[0];
    v.temp_counts[2] = kTempRefs[1];
    const auto frames = readFrames(v, fieldCalibration(), piecesThreeTo19());
    EXPECT_TRUE(frames.back().temp);
    EXPECT_FALSE(frames.back().humidity);
}

TEST(Rs41Fields, BurstCountdownOnlyInTheFrameThatCarriesIt) {
    struct Case {
        const char* name;
        uint16_t countdown;
        std::optional<int> shown;
    } cases[] = {
        {"running", 1234, 1234},
        {"at_its_end", 0, 0},
        {"not_started", 0xFFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationBytes cal = fieldCalibration();
        cal[0x320] = static_cast<uint8_t>(c.countdown & 0xFF);
        cal[0x321] = static_cast<uint8_t>(c.countdown >> 8);
        cal[0x310] = 0x11;  // the piece before: its bytes are no countdown
        cal[0x311] = 0x22;
        const auto frames = readFrames(SondeValues{}, cal, {49, 50, 51});
        EXPECT_FALSE(frames[0].burst_timer);
        EXPECT_EQ(frames[1].burst_timer, c.shown);
        EXPECT_FALSE(frames[2].burst_timer);
    }
}

}  // namespace
}  // namespace radio::test

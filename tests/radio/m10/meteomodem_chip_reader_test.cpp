#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "radio/bits/manchester.h"
#include "radio/m10/chip_reader.h"
#include "tests/radio/encoders/meteomodem_encoder.h"

namespace radio::meteomodem {
namespace {

// An M10 frame of second n of a minute (18 leap seconds in 2024), from serial bytes `serial`.
std::vector<uint8_t> frame_at(int n, uint8_t serial) {
    test::M10Values v;
    v.week = 2300;
    v.time_of_week_ms = 318000 + 1000u * static_cast<uint32_t>(n);
    v.lat = 572000000 + 2000 * n;
    v.lon = 16000000;
    v.alt_mm = 1000000 + 5000 * n;
    v.vel_up = 1000;
    v.serial_bytes[0] = serial;
    v.serial_bytes[2] = 0x61;
    return test::m10_frame(v);
}

// A frame's soft chips, the bits at `wrong` sent wrong with the size given (weak or strong).
std::vector<float> soft_chips(const std::vector<uint8_t>& frame, const std::vector<size_t>& wrong,
                              float size) {
    const auto hard = manchester_chips(frame.data(), frame.size());
    std::vector<float> chips;
    for (uint8_t c : hard) chips.push_back(c ? 1.0f : -1.0f);
    for (size_t bit : wrong) {
        chips[2 * bit] = chips[2 * bit] > 0 ? -size : size;
        chips[2 * bit + 1] = -chips[2 * bit];
    }
    return chips;
}

// A frame that fails its check is repaired by flipping its weakest bits only when the result
// follows the frame printed before it or the next frame follows it; strong wrong bits, or a
// repair that no frame of its sonde confirms, leave it dropped.
TEST(MeteomodemChipReader, RepairsWeakBitsOnlyWhereTheFrameFollowsTheLastOne) {
    struct Case {
        const char* what;
        int wrong_frame;  // which of the two frames has wrong bits (-1: none)
        int wrong_bits;   // how many
        float size;       // how strong the wrong bits are
        uint8_t second_serial;
        std::vector<int> printed;  // the seconds printed
    };
    const Case cases[] = {
        {"clean", -1, 0, 0.0f, 1, {0, 1}},
        {"a weak wrong bit after a good frame", 1, 1, 0.1f, 1, {0, 1}},
        {"two weak wrong bits: dropped, never guessed", 1, 2, 0.1f, 1, {0}},
        {"a strong wrong bit", 1, 1, 1.0f, 1, {0}},
        {"repaired with nothing before it, confirmed by the next", 0, 1, 0.1f, 1, {0, 1}},
        {"repaired with nothing before it, another sonde next", 0, 1, 0.1f, 2, {1}},
        {"repaired, but another sonde's serial", 1, 1, 0.1f, 2, {0}},
    };
    for (const auto& c : cases) {
        std::vector<int> printed;
        ChipReader reader(ChipReader::Model::kM10, [&](const Telemetry& t) {
            printed.push_back(static_cast<int>(t.time.second));
        });
        std::mt19937 random(3);
        std::vector<float> idle(400);
        for (float& chip : idle) chip = random() & 1 ? 1.0f : -1.0f;
        for (int n = 0; n < 2; ++n) {
            const auto frame = frame_at(n, n == 1 ? c.second_serial : 1);
            std::vector<size_t> wrong;
            if (n == c.wrong_frame) wrong.assign({100, 517});
            wrong.resize(n == c.wrong_frame ? c.wrong_bits : 0);
            const auto chips = soft_chips(frame, wrong, c.size);
            reader.push(idle.data(), idle.size());
            reader.push(chips.data(), chips.size());
        }
        reader.push(idle.data(), idle.size());
        EXPECT_EQ(printed, c.printed) << c.what;
    }
}

}  // namespace
}  // namespace radio::meteomodem

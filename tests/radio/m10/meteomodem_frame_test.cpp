#include <gtest/gtest.h>

#include <cmath>

#include "radio/m10/gps_time.h"
#include "radio/m10/telemetry.h"
#include "tests/radio/encoders/meteomodem_encoder.h"

namespace radio::meteomodem {
namespace {

TEST(GpsTime, WeekAndSecondsToUtcWithTheLeapSecondsOfTheTime) {
    struct Case {
        int week;
        double seconds;
        const char* utc;
    } const cases[] = {
        {1461, 14, "2008-01-06 00:00:00.000"},  // 14 s from 2006 to 2008
        {1836, 2 * 86400 + 13 * 3600 + 9 * 60 + 52 + 16, "2015-03-17 13:09:52.000"},
        {1930, 16, "2016-12-31 23:59:59.000"},  // 17 s until the leap second of 2017
        {1930, 18, "2017-01-01 00:00:00.000"},
        {2086, 6 * 86400 + 23 * 3600 + 59 * 60 + 59.5 + 18, "2020-01-04 23:59:59.500"},
        {2360, 5 * 86400 + 12 * 3600 + 18.25, "2025-04-04 12:00:00.250"},
    };
    for (const auto& c : cases) {
        const UtcTime t = utc_from_gps(c.week, c.seconds);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%06.3f", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        EXPECT_STREQ(text, c.utc) << c.week << " " << c.seconds;
    }
}

// Values from the frame's units, computed by hand: 360/2^32 degrees, 1/200 m/s, mm.
TEST(M10Frame, EveryFieldComesOutAsItWentIn) {
    struct Case {
        const char* where;
        int32_t lat, lon;
        double lat_deg, lon_deg;
        int16_t east, north;
        double speed, heading;
    } const cases[] = {
        {"north east", 0x20000000, 0x08000000, 45.0, 11.25, 600, 800, 5.0, 36.86989765},
        {"south west", -0x20000000, -0x40000000, -45.0, -90.0, -600, 0, 3.0, 270.0},
        {"date line", 0, INT32_MIN, 0.0, -180.0, 0, -200, 1.0, 180.0},
    };
    for (const auto& c : cases) {
        test::M10Values v;
        v.lat = c.lat;
        v.lon = c.lon;
        v.vel_east = c.east;
        v.vel_north = c.north;
        v.vel_up = -1234;
        v.alt_mm = 31234567;
        v.sats = 9;
        v.week = 1836;
        v.time_of_week_ms = (2 * 86400 + 13 * 3600 + 9 * 60 + 52 + 16) * 1000 + 250;
        const uint8_t serial[5] = {0x02, 0x08, 0x3a, 0x31, 0x25};
        std::copy(serial, serial + 5, v.serial_bytes);
        const auto t = read_m10(test::m10_frame(v).data());
        ASSERT_TRUE(t) << c.where;
        EXPECT_EQ(t->type, "M10");
        EXPECT_NEAR(t->lat, c.lat_deg, 1e-9) << c.where;
        EXPECT_NEAR(t->lon, c.lon_deg, 1e-9) << c.where;
        EXPECT_NEAR(t->vel_h, c.speed, 1e-9) << c.where;
        EXPECT_NEAR(t->heading, c.heading, 1e-6) << c.where;
        EXPECT_NEAR(t->vel_v, -6.17, 1e-9);
        EXPECT_NEAR(t->alt, 31234.567, 1e-9);
        EXPECT_EQ(t->sats, 9);
        EXPECT_EQ(t->time.hour, 13);
        EXPECT_EQ(t->time.minute, 9);
        EXPECT_DOUBLE_EQ(t->time.second, 52.25);
        EXPECT_EQ(t->serial, "310-2-11329");  // as printed on the sonde these bytes came from
    }
}

TEST(M10Frame, SerialAsPrintedOnTheSonde) {
    struct Case {
        uint8_t middle, first, last_low, last_high;
        const char* serial;
    } const cases[] = {
        {0x02, 0x3a, 0x31, 0x25, "310-2-11329"},
        {0x02, 0x74, 0xcf, 0x4b, "704-2-23023"},
        {0x02, 0x0a, 0x2e, 0x2a, "010-2-12606"},
    };
    for (const auto& c : cases) {
        test::M10Values v;
        const uint8_t serial[5] = {c.middle, 0, c.first, c.last_low, c.last_high};
        std::copy(serial, serial + 5, v.serial_bytes);
        const auto t = read_m10(test::m10_frame(v).data());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->serial, c.serial);
    }
}

TEST(M20Frame, EveryFieldComesOutAsItWentIn) {
    struct Case {
        const char* where;
        int32_t lat, lon;
        uint8_t serial[3];
        const char* serial_text;
    } const cases[] = {
        {"north east", 48856613, 2352222, {0x7b, 0x35, 0xdd}, "123-1-56629"},
        {"south west", -33868820, -151209290, {0x81, 0x0f, 0x27}, "001-2-09999"},
        {"edges", -90000000, 180000000, {0xff, 0xff, 0xff}, "127-2-65535"},
    };
    for (const auto& c : cases) {
        test::M20Values v;
        v.lat = c.lat;
        v.lon = c.lon;
        v.alt_cm = 3512345;
        v.vel_east = -300;
        v.vel_north = -400;
        v.vel_up = 512;
        v.time_of_week_s = 5 * 86400 + 12 * 3600 + 18;
        v.week = 2360;
        v.counter = 77;
        std::copy(c.serial, c.serial + 3, v.serial_bytes);
        const auto t = read_m20(test::m20_frame(v).data());
        ASSERT_TRUE(t) << c.where;
        EXPECT_EQ(t->type, "M20");
        EXPECT_NEAR(t->lat, c.lat * 1e-6, 1e-9) << c.where;
        EXPECT_NEAR(t->lon, c.lon * 1e-6, 1e-9) << c.where;
        EXPECT_NEAR(t->alt, 35123.45, 1e-9);
        EXPECT_NEAR(t->vel_h, 5.0, 1e-9);
        EXPECT_NEAR(t->heading, 216.86989765, 1e-6);
        EXPECT_NEAR(t->vel_v, 5.12, 1e-9);
        EXPECT_EQ(t->frame, 77);
        EXPECT_EQ(t->time.day, 4);
        EXPECT_EQ(t->time.hour, 12);
        EXPECT_EQ(t->serial, c.serial_text) << c.where;
    }
}

TEST(M20Frame, TemperatureFromTheThermistorDivider) {
    // Range 0: R = x * 12.1k / (1 - x); x = 1000/4095 gives 3909.5 Ohm, 33.51 °C by the
    // polynomial; range 1 (36.5k, 330k across) gives 12230.3 Ohm, 4.68 °C; range 3 does not exist.
    struct Case {
        uint16_t raw;
        bool present;
        double celsius;
    } const cases[] = {
        {1000, true, 33.51},
        {0x1000 | 1000, true, 4.68},
        {0x3000 | 1000, false, 0},
        {0, false, 0},
    };
    for (const auto& c : cases) {
        test::M20Values v;
        v.temperature_raw = c.raw;
        const auto t = read_m20(test::m20_frame(v).data());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->temp.has_value(), c.present) << c.raw;
        if (c.present && t->temp) {
            EXPECT_NEAR(*t->temp, c.celsius, 0.01) << c.raw;
        }
    }
}

// A frame whose check fails is dropped: every single flipped bit, and a flipped pair.
TEST(MeteomodemFrames, AFrameThatDoesNotCheckIsDropped) {
    test::M10Values m10;
    m10.lat = 12345678;
    test::M20Values m20;
    m20.lat = 12345678;
    struct Kind {
        const char* name;
        std::vector<uint8_t> frame;
        std::optional<Telemetry> (*read)(const uint8_t*);
    } const kinds[] = {{"M10", test::m10_frame(m10), read_m10},
                       {"M20", test::m20_frame(m20), read_m20}};
    for (const auto& kind : kinds) {
        ASSERT_TRUE(kind.read(kind.frame.data())) << kind.name;
        for (size_t bit = 0; bit < 8 * kind.frame.size(); ++bit) {
            auto bad = kind.frame;
            bad[bit / 8] ^= 0x80 >> (bit % 8);
            EXPECT_FALSE(kind.read(bad.data())) << kind.name << " bit " << bit;
        }
        auto pair = kind.frame;
        pair[20] ^= 0x01;
        pair[40] ^= 0x10;
        EXPECT_FALSE(kind.read(pair.data())) << kind.name;
    }
}

}  // namespace
}  // namespace radio::meteomodem

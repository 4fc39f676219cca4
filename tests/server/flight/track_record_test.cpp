// What the flight takes from a per-sonde log: the record lines it reads a
// position from, the time stamps it understands, and the line splitting
// around carriage returns, NUL bytes and long lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>

#include "flight/flight_log.h"
#include "flight/log/track_record.h"
#include "flight/log/utc_time.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

// 2024-05-01T10:00:00Z
constexpr double kTen = 1714557600;

struct Expected {
    double t, lat, lon, alt;
};

TEST(TrackRecord, PositionTable) {
    const std::string time = "\"datetime\":\"2024-05-01T10:00:00Z\"";
    const struct {
        std::string line;
        std::optional<Expected> want;
    } cases[] = {
        {"{" + time + ",\"lat\":48.1,\"lon\":11.5,\"alt\":1000}", Expected{kTen, 48.1, 11.5, 1000}},
        // Each alias, and the alias taken when the first key gives no number.
        {"{\"time\":\"2024-05-01T10:00:00Z\",\"latitude\":-33.9,\"longitude\":151.2,"
         "\"altitude\":12.5}",
         Expected{kTen, -33.9, 151.2, 12.5}},
        {"{" + time + ",\"lat\":1,\"lng\":-2,\"alt\":3}", Expected{kTen, 1, -2, 3}},
        {"{" + time + ",\"lat\":null,\"latitude\":5,\"lon\":6,\"alt\":null,\"altitude\":7}",
         Expected{kTen, 5, 6, 7}},
        // A member missing.
        {"{" + time + ",\"lon\":11.5,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":48.1,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":48.1,\"lon\":11.5}", std::nullopt},
        {"{\"lat\":48.1,\"lon\":11.5,\"alt\":1000}", std::nullopt},
        // No fix yet: exactly 0,0 is skipped, a position on the equator or
        // the prime meridian is not.
        {"{" + time + ",\"lat\":0,\"lon\":0,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":0.0,\"lon\":-0.0,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":0,\"lon\":5,\"alt\":1000}", Expected{kTen, 0, 5, 1000}},
        // Out of range, and the edges that are not.
        {"{" + time + ",\"lat\":90.5,\"lon\":11.5,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":48,\"lon\":-180.01,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":-90,\"lon\":180,\"alt\":-20}", Expected{kTen, -90, 180, -20}},
        // Numbers that are not: quoted, null, a lone sign, beyond a double.
        {"{" + time + ",\"lat\":\"48.1\",\"lon\":11.5,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":48.1,\"lon\":-,\"alt\":1000}", std::nullopt},
        {"{" + time + ",\"lat\":48.1,\"lon\":11.5,\"alt\":" + std::string(400, '9') + "}",
         std::nullopt},
        {"{" + time + ",\"lat\":48.1,\"lon\":11.5,\"alt\":NaN}", std::nullopt},
        // Times that do not parse, and one that is not a string (the lookup
        // then reads the next key's name).
        {"{\"datetime\":\"2024-02-30T10:00:00Z\",\"lat\":1,\"lon\":1,\"alt\":1}", std::nullopt},
        {"{\"datetime\":\"2024-05-01T12:00:00+02:00\",\"lat\":1,\"lon\":1,\"alt\":1}",
         std::nullopt},
        {"{\"datetime\":1714557600,\"lat\":1,\"lon\":1,\"alt\":1}", std::nullopt},
        // A carriage return and a NUL byte are bytes of the line like others.
        {"{" + time + ",\"lat\":1,\"lon\":2,\"alt\":3}\r", Expected{kTen, 1, 2, 3}},
        {"{\"x\":\"a\0b\"," + time + ",\"lat\":1,\"lon\":2,\"alt\":3}"s, Expected{kTen, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = read_record_position(c.line);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->point.t, c.want->t);
        EXPECT_DOUBLE_EQ(got->point.lat, c.want->lat);
        EXPECT_DOUBLE_EQ(got->point.lon, c.want->lon);
        EXPECT_DOUBLE_EQ(got->point.alt, c.want->alt);
        EXPECT_EQ(got->time, "2024-05-01T10:00:00Z");
    }
}

TEST(TrackRecord, UtcTimes) {
    const struct {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2000-02-29T12:00:00Z", 951825600.0},  // a leap day of a leap century
        {"2024-05-01T10:00:00", kTen},
        {"2024-05-01T10:00:00.5", kTen + 0.5},
        {"2024-05-01T09:20:31.059Z", 1714555231.059},
        {"2024-05-01T10:00:00.123456789123Z", kTen + 0.123456789},
        // Near 1970 a double keeps every nanosecond: seven, eight and nine
        // digits, each a word's worth of digits and more.
        {"1970-01-01T00:00:00.1234567Z", 0.1234567},
        {"1970-01-01T00:00:00.12345678Z", 0.12345678},
        {"1970-01-01T00:00:00.123456789Z", 0.123456789},
        {"2024-12-31T23:59:60Z", 1735689600.0},  // a leap second
        {"1900-02-29T00:00:00Z", std::nullopt},  // no leap day in 1900
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:60:00Z", std::nullopt},
        {"2024-05-01T10:00:61Z", std::nullopt},
        // A byte out of place in the clock: a colon for a digit, a digit
        // for a colon, a letter.
        {"2024-05-01T10:0::00Z", std::nullopt},
        {"2024-05-01T10000:00Z", std::nullopt},
        {"2024-05-01T1A:00:00Z", std::nullopt},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00:00ZZ", std::nullopt},
        {"2024-05-01T10:00Z", std::nullopt},
        {"2024-5-01T10:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    // A log's reader works each day out once: after a time of the same day
    // (and after all the cases before) it answers as the plain parse does.
    UtcTimeReader in_order;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_utc_time(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            // Within the rounding of a double of that size.
            EXPECT_NEAR(*got, *c.want, 1e-15 * std::fabs(*c.want) + 1e-12);
        }
        UtcTimeReader after_same_day;
        double day;
        ASSERT_TRUE(after_same_day.parse(std::string(c.text).substr(0, 10) + "T00:00:00Z", day) ||
                    !c.want);
        for (UtcTimeReader* reader : {&after_same_day, &in_order}) {
            double again;
            ASSERT_EQ(reader->parse(c.text, again), got.has_value());
            if (got) {
                EXPECT_EQ(again, *got);
            }
        }
    }
    EXPECT_EQ(format_utc_time(1714555231.059), "2024-05-01T09:20:31.059Z");
    EXPECT_EQ(format_utc_time(-0.25), "1969-12-31T23:59:59.750Z");
    EXPECT_EQ(format_utc_time(951825600.9996), "2000-02-29T12:00:01.000Z");
}

FlightLog read_log_text(const std::string& text) {
    TempDir d;
    d.write("log.json", text);
    const int fd = open((d / "log.json").c_str(), O_RDONLY | O_CLOEXEC);
    FlightLog log = read_flight_log(fd, 2000, std::nullopt);
    close(fd);
    return log;
}

std::string rec(double alt, const std::string& extra = "") {
    return "{" + extra + "\"datetime\":\"2024-05-01T10:00:00Z\",\"lat\":1,\"lon\":2,\"alt\":" +
           std::to_string(static_cast<int>(alt)) + "}";
}

// Records are the lines holding "{", counted whether they give a position or
// not; lookups see a line's first 64 KiB, as in the radiosonde summary.
TEST(TrackRecord, LogLines) {
    const std::string mb(1 << 20, 'x');
    const struct {
        const char* what;
        std::string text;
        int frames;
        int positions;
        double last_alt;
    } cases[] = {
        {"CR LF line ends", rec(1) + "\r\n" + rec(2) + "\r\n", 2, 2, 2},
        {"no final line feed", rec(1) + "\n" + rec(2), 2, 2, 2},
        {"lines without a brace", "# start\n\n" + rec(1) + "\ncrc error\n", 1, 1, 1},
        {"a record without a position", rec(1) + "\n{\"frame\":7}\n", 2, 1, 1},
        {"a NUL byte", rec(1) + "\n" + rec(2, "\"x\":\"\0\","s) + "\n", 2, 2, 2},
        {"1 MB line, members in its head", rec(1) + "\n" + rec(2, "") + mb + "\n", 2, 2, 2},
        {"1 MB line, members past 64 KiB", rec(1) + "\n{\"raw\":\"" + mb + "\"," + rec(2).substr(1),
         2, 1, 1},
        {"1 MB line, brace past 64 KiB only", rec(1) + "\n" + mb + "{\n", 2, 1, 1},
        {"a half-written last record", rec(1) + "\n" + rec(2).substr(0, 40), 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FlightLog log = read_log_text(c.text);
        EXPECT_EQ(log.frames, c.frames);
        EXPECT_EQ(log.track.positions, c.positions);
        ASSERT_TRUE(log.track.last);
        EXPECT_EQ(log.track.last->point.alt, c.last_alt);
    }
}

// The type as the radiosonde summary reads it; the motion of the record of
// the last position, not of a later record without one.
TEST(TrackRecord, TypeAndLastMotion) {
    const FlightLog log = read_log_text(
        "{\"subtype\":\"\",\"type\":\"RS41\"}\n" +
        rec(1, "\"type\":\"RS41\",\"subtype\":\"RS41-SGP\",\"vel_v\":-5.5,\"heading\":270,") +
        "\n{\"vel_v\":9,\"vel_h\":9}\n");
    EXPECT_EQ(log.type, "RS41-SGP");
    EXPECT_EQ(log.last_motion.vel_v, -5.5);
    EXPECT_FALSE(log.last_motion.vel_h);
    EXPECT_EQ(log.last_motion.heading, 270);
}

}  // namespace

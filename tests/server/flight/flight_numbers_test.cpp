// How the flight's numbers are written: fixed decimals per kind, trailing
// zeros dropped, no "-0", null for what is not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flight/flight_numbers.h"

namespace {

// Rounding comes before tidying: -0.004 in metres becomes -0.00 at two decimals and must then lose
// both its zeros and its sign to read 0. A bearing of 359.96 rounds up to 360 and is not wrapped
// to 0.
TEST(FlightNumbers, Text) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double v;
        NumberKind kind;
        const char* want;
    } cases[] = {
        {0, NumberKind::metres, "0"},
        {-0.0, NumberKind::metres, "0"},
        {-0.004, NumberKind::metres, "0"},
        {100, NumberKind::metres, "100"},
        {1234.5, NumberKind::metres, "1234.5"},
        {-20.126, NumberKind::metres, "-20.13"},
        {-0.5, NumberKind::rate, "-0.5"},
        {1714555231.059, NumberKind::time, "1714555231.059"},
        {1714555231.0000004, NumberKind::time, "1714555231"},
        {48.1372, NumberKind::degrees, "48.1372"},
        {-33.123456789, NumberKind::degrees, "-33.1234568"},
        {111.19492664, NumberKind::kilometres, "111.195"},
        {359.96, NumberKind::bearing, "360"},
        {-0.5, NumberKind::elevation, "-0.5"},
        {1e12, NumberKind::metres, "1000000000000"},
        {-123456789012.345, NumberKind::metres, "-123456789012.35"},
        {nan, NumberKind::metres, "null"},
        {std::numeric_limits<double>::infinity(), NumberKind::time, "null"},
    };
    for (const auto& c : cases) {
        // Some rows share their text (0, -0.5 and null), so this label can narrow a failure to a
        // few rows, not always to one.
        SCOPED_TRACE(c.want);
        // Text is compared, not value, so a leftover trailing zero or an exponent for 1e12 fails.
        EXPECT_EQ(number_text(c.v, c.kind), c.want);
    }
}

}  // namespace

// The station's position from config.ini.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flight/station_position.h"

namespace {

// Feeds small config texts to station_position_from_config and checks that a position comes back
// only if the [station] section gives both a latitude and a longitude that are numbers in range.
// The altitude is treated more mildly: when it is absent, or no number as in "altitude_m = x", it
// reads as 0 and the position stands. Of a repeated key the last one counts, so latitude 1 and
// then 2 gives 2.
TEST(StationPosition, FromConfig) {
    const struct {
        const char* what;
        std::string ini;
        std::optional<StationPosition> want;
    } cases[] = {
        {"the demo's form",
         "; comment\n[station]\ncallsign = N0CALL\nlatitude = 48.1372\n"
         "longitude = 11.5756\naltitude_m = 520\n\n[scan]\nstart_mhz = 400.0\n",
         StationPosition{{48.1372, 11.5756}, 520}},
        {"no altitude: 0", "[station]\nlatitude=-33.9\nlongitude=+151.2\n",
         StationPosition{{-33.9, 151.2}, 0}},
        {"CR LF, blanks, the last of repeated keys",
         "[station]\r\n  latitude =\t1 \r\nlatitude=2\r\n"
         "longitude = 3\r\naltitude_m = x\r\n",
         StationPosition{{2, 3}, 0}},
        {"no longitude", "[station]\nlatitude = 48\n", std::nullopt},
        {"not a number", "[station]\nlatitude = 48N\nlongitude = 11\n", std::nullopt},
        {"out of range", "[station]\nlatitude = 91\nlongitude = 11\n", std::nullopt},
        {"keys of another section", "[scan]\nlatitude = 48\nlongitude = 11\n[station]\n",
         std::nullopt},
        {"a commented key", "[station]\n;latitude = 48\nlongitude = 11\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = station_position_from_config(c.ini);
        // A mismatch here has to end the test, because the lines below dereference both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->where.lat, c.want->where.lat);
        EXPECT_EQ(got->where.lon, c.want->where.lon);
        EXPECT_EQ(got->alt, c.want->alt);
    }
}

}  // namespace

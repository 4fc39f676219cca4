#pragma once
// Where the station stands, from config.ini: section [station], keys
// latitude, longitude and altitude_m.
#include <optional>
#include <string_view>

#include "flight/geo.h"

struct StationPosition {
    geo::LatLon where;
    double alt = 0;  // metres; 0 when altitude_m is missing or not a number
};

// Nothing unless latitude and longitude are both numbers in range. Lines are
// "key = value" with white space around either; ";" and "#" start comment
// lines; the last of repeated keys wins; section and key names are
// compared exactly.
std::optional<StationPosition> station_position_from_config(std::string_view ini);

#pragma once
// How the flight's numbers are written into the answers (JSON, GPX, KML):
// fixed decimals with trailing zeros dropped, "." as the point.
#include <optional>
#include <string>

#include "flight/prediction/landing_prediction.h"

// Each kind of number with the decimals it is shown with.
enum class NumberKind {
    time,        // Unix seconds, to the microsecond
    degrees,     // latitude and longitude, about a centimetre
    metres,      // altitudes, to the centimetre
    rate,        // m/s
    kilometres,  // to the metre
    bearing,     // degrees, to a tenth
    elevation,   // degrees, to a hundredth
};

// The number in JSON form: "null" when it is not finite.
std::string number_text(double v, NumberKind kind);
std::string number_text(const std::optional<double>& v, NumberKind kind);

// [t,lat,lon,alt]
void append_point_array(std::string& out, const TrackPoint& p);

#pragma once
// The answer of /api/sonde: one JSON object written by concatenation in a
// fixed member order, every text through json_escape.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flight/flight_figures.h"
#include "flight/flight_log.h"
#include "flight/station_position.h"

struct SondeFile {
    std::string serial;
    std::uint64_t size = 0;     // bytes, queried before reading
    std::int64_t modified = 0;  // whole Unix seconds
};

std::string sonde_json(const SondeFile& file, const std::optional<StationPosition>& station,
                       const FlightLog& log, const FlightFigures& figures);

// {"lat","lon","alt"} of the station, or null.
std::string station_json(const std::optional<StationPosition>& station);
// [[t,lat,lon,alt],...]
std::string points_json(const std::vector<TrackPoint>& points);

// {"error":"..."}
std::string json_error(const std::string& message);

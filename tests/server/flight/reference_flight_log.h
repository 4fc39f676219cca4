#pragma once
// The oracle of the flight reader: a log read the plain way, every line split
// off on its own, each member looked up on the whole line (its first 64 KiB)
// with the shared lookups of json_text, alias after alias, as the radiosonde
// summary does. Slow and obviously right; the server's reader must give the
// same answer on every input.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "flight/flight_log.h"
#include "flight/log/track_record.h"
#include "flight/station_position.h"

std::optional<RecordPosition> reference_position(std::string_view line);

FlightLog reference_flight_log(const std::string& text, std::size_t max_points,
                               std::optional<geo::LatLon> station);

// The whole /api/sonde answer for a log read by `log` (size and modified 0).
std::string flight_answer(const FlightLog& log, const std::optional<StationPosition>& station);

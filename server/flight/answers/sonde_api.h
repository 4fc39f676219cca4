#pragma once
// One radiosonde's flight over HTTP: /api/sonde (the flight as JSON) and the
// downloads of its log, /api/sonde.gpx, /api/sonde.kml and /api/sonde.log.
// Each reads logs/sondes/<serial>.json afresh; errors are JSON
// {"error":"..."} with 400, 404 or 413.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app.h"
#include "flight/station_position.h"
#include "http/http.h"

// The serial of the query's "serial" (percent-decoded), or the 400 answer
// for a missing or empty one, one holding "/" or a NUL byte, "." or "..",
// or one longer than 255 bytes.
std::variant<std::string, Response> serial_from_query(const std::string& query);

// The query's whole decimal number `name` clamped to lowest..highest; the
// fallback when missing or not a number.
std::size_t whole_number_from(const std::map<std::string, std::string>& q, const char* name,
                              std::size_t fallback, long long lowest, long long highest);

// The station's position from config.ini, read as /api/config reads it.
std::optional<StationPosition> station_of(const App& app);

// Tagged with the serial, the points asked for, the station and the log's
// state: an If-None-Match that names the tag is answered 304 without
// reading the log.
Response sonde_response(const App& app, const std::string& query,
                        const std::optional<std::string>& if_none_match = std::nullopt);
Response sonde_gpx_response(const App& app, const std::string& query);
Response sonde_kml_response(const App& app, const std::string& query);
Response sonde_log_response(const App& app, const std::string& query);

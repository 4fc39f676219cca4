#include "reference_flight_log.h"

#include <initializer_list>

#include "flight/answers/sonde_json.h"
#include "flight/flight_figures.h"
#include "flight/log/log_lines.h"
#include "flight/log/utc_time.h"
#include "station/json_text.h"
#include "station/sonde_records.h"

namespace {

std::optional<double> first_number(std::string_view line, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto v = extract_json_number(line, key)) return v;
    }
    return std::nullopt;
}

std::optional<std::string> first_string(std::string_view line,
                                        std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto v = extract_json_string(line, key)) return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RecordPosition> reference_position(std::string_view line) {
    const auto lat = first_number(line, {"lat", "latitude"});
    const auto lon = first_number(line, {"lon", "lng", "longitude"});
    const auto alt = first_number(line, {"alt", "altitude"});
    auto time = first_string(line, {"datetime", "time"});
    if (!lat || !lon || !alt || !time) return std::nullopt;
    if ((*lat == 0 && *lon == 0) || !(*lat >= -90 && *lat <= 90 && *lon >= -180 && *lon <= 180))
        return std::nullopt;
    const auto t = parse_utc_time(*time);
    if (!t) return std::nullopt;
    return RecordPosition{{*t, *lat, *lon, *alt}, std::move(*time)};
}

FlightLog reference_flight_log(const std::string& text, std::size_t max_points,
                               std::optional<geo::LatLon> station) {
    FlightLog log(max_points, station);
    std::string last_position_line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (line.find('{') == std::string_view::npos) continue;
        const std::string_view head = line.substr(0, LogLines::kLookupBytes);
        ++log.frames;
        if (log.type.empty()) take_record_type(head, log.type);
        const auto pos = reference_position(head);
        if (!pos) continue;
        log.track.add({pos->point, pos->time});
        last_position_line.assign(head);
    }
    if (log.track.last) log.last_motion = read_record_motion(last_position_line);
    return log;
}

std::string flight_answer(const FlightLog& log, const std::optional<StationPosition>& station) {
    const FlightFigures figures = flight_figures(log.track, station ? station->alt : 0.0);
    return sonde_json(SondeFile{"S", 0, 0}, station, log, figures);
}

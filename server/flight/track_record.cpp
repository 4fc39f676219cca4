#include "track_record.h"

#include "json_text.h"
#include "sonde_records.h"
#include "utc_time.h"

namespace {

std::optional<double> first_number(std::string_view line, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto v = extract_json_number(line, key)) return v;
    }
    return std::nullopt;
}

bool is_plausible_position(double lat, double lon) {
    if (lat == 0 && lon == 0) return false;
    return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

}  // namespace

std::optional<RecordPosition> read_record_position(std::string_view line) {
    const auto lat = first_number(line, {"lat", "latitude"});
    if (!lat) return std::nullopt;
    const auto lon = first_number(line, {"lon", "lng", "longitude"});
    if (!lon || !is_plausible_position(*lat, *lon)) return std::nullopt;
    const auto alt = record_altitude(line);
    if (!alt) return std::nullopt;
    auto time = record_time(line);
    if (!time) return std::nullopt;
    const auto t = parse_utc_time(*time);
    if (!t) return std::nullopt;
    return RecordPosition{{*t, *lat, *lon, *alt}, std::move(*time)};
}

RecordMotion read_record_motion(std::string_view line) {
    return {extract_json_number(line, "vel_v"), extract_json_number(line, "vel_h"),
            extract_json_number(line, "heading")};
}

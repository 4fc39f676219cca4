#include "track_record.h"

#include "json_text.h"
#include "record_keys.h"
#include "utc_time.h"

namespace {

// The number of the first of the keys that gives one, in the order given:
// the lookups of the radiosonde summary, on the part of the line where each
// key first occurs.
std::optional<double> first_number(
    RecordKeys& keys, std::initializer_list<std::pair<PositionKey, const char*>> names) {
    for (const auto& [key, name] : names) {
        const std::string_view from = keys.from(key);
        if (from.empty()) continue;
        if (auto v = extract_json_number(from, name)) return v;
    }
    return std::nullopt;
}

std::optional<std::string> first_string(
    RecordKeys& keys, std::initializer_list<std::pair<PositionKey, const char*>> names) {
    for (const auto& [key, name] : names) {
        const std::string_view from = keys.from(key);
        if (from.empty()) continue;
        if (auto v = extract_json_string(from, name)) return v;
    }
    return std::nullopt;
}

bool is_plausible_position(double lat, double lon) {
    if (lat == 0 && lon == 0) return false;
    return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

}  // namespace

std::optional<RecordPosition> read_record_position(std::string_view line) {
    RecordKeys keys(line);
    const auto lat =
        first_number(keys, {{PositionKey::lat, "lat"}, {PositionKey::latitude, "latitude"}});
    if (!lat) return std::nullopt;
    const auto lon = first_number(keys, {{PositionKey::lon, "lon"},
                                         {PositionKey::lng, "lng"},
                                         {PositionKey::longitude, "longitude"}});
    if (!lon || !is_plausible_position(*lat, *lon)) return std::nullopt;
    const auto alt =
        first_number(keys, {{PositionKey::alt, "alt"}, {PositionKey::altitude, "altitude"}});
    if (!alt) return std::nullopt;
    auto time =
        first_string(keys, {{PositionKey::datetime, "datetime"}, {PositionKey::time, "time"}});
    if (!time) return std::nullopt;
    const auto t = parse_utc_time(*time);
    if (!t) return std::nullopt;
    return RecordPosition{{*t, *lat, *lon, *alt}, std::move(*time)};
}

RecordMotion read_record_motion(std::string_view line) {
    return {extract_json_number(line, "vel_v"), extract_json_number(line, "vel_h"),
            extract_json_number(line, "heading")};
}

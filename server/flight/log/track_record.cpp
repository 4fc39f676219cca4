#include "track_record.h"

#include "json_text.h"
#include "record_keys.h"
#include "utc_time.h"

namespace {

// The number of the first of the keys that gives one, in the order given:
// the lookups of the radiosonde summary, read on from where each key first
// occurs.
std::optional<double> first_number(RecordKeys& keys, std::string_view line,
                                   std::initializer_list<PositionKey> names) {
    for (const PositionKey key : names) {
        const std::size_t end = keys.end_of(key);
        if (end == std::string_view::npos) continue;
        if (auto v = json_number_after_key(line, end)) return v;
    }
    return std::nullopt;
}

std::optional<std::string_view> first_string(RecordKeys& keys, std::string_view line,
                                             std::initializer_list<PositionKey> names,
                                             std::string& scratch) {
    for (const PositionKey key : names) {
        const std::size_t end = keys.end_of(key);
        if (end == std::string_view::npos) continue;
        if (auto v = json_string_after_key(line, end, scratch)) return v;
    }
    return std::nullopt;
}

bool is_plausible_position(double lat, double lon) {
    if (lat == 0 && lon == 0) return false;
    return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

}  // namespace

std::optional<RecordFix> RecordReader::position(std::string_view line) {
    RecordKeys keys(line);
    const auto lat = first_number(keys, line, {PositionKey::lat, PositionKey::latitude});
    if (!lat) return std::nullopt;
    const auto lon =
        first_number(keys, line, {PositionKey::lon, PositionKey::lng, PositionKey::longitude});
    if (!lon || !is_plausible_position(*lat, *lon)) return std::nullopt;
    const auto alt = first_number(keys, line, {PositionKey::alt, PositionKey::altitude});
    if (!alt) return std::nullopt;
    const auto time =
        first_string(keys, line, {PositionKey::datetime, PositionKey::time}, unescaped_);
    if (!time) return std::nullopt;
    const auto t = times_.parse(*time);
    if (!t) return std::nullopt;
    return RecordFix{{*t, *lat, *lon, *alt}, *time};
}

std::optional<RecordPosition> read_record_position(std::string_view line) {
    RecordReader reader;
    const auto fix = reader.position(line);
    if (!fix) return std::nullopt;
    return RecordPosition{fix->point, std::string(fix->time)};
}

RecordMotion read_record_motion(std::string_view line) {
    return {extract_json_number(line, "vel_v"), extract_json_number(line, "vel_h"),
            extract_json_number(line, "heading")};
}

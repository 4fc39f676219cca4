#include "flight/station_position.h"

#include <charconv>
#include <cmath>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The whole text as a finite decimal number ("+" allowed in front).
std::optional<double> number_from(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

}  // namespace

std::optional<StationPosition> station_position_from_config(std::string_view ini) {
    std::optional<double> lat, lon, alt;
    bool in_station = false;
    while (!ini.empty()) {
        const size_t nl = ini.find('\n');
        const std::string_view line = trimmed(ini.substr(0, nl));
        ini.remove_prefix(nl == std::string_view::npos ? ini.size() : nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            in_station = line == "[station]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_station || eq == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::string_view value = trimmed(line.substr(eq + 1));
        if (key == "latitude") lat = number_from(value);
        if (key == "longitude") lon = number_from(value);
        if (key == "altitude_m") alt = number_from(value);
    }
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
    return StationPosition{{*lat, *lon}, alt.value_or(0)};
}

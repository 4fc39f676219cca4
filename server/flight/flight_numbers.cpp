#include "flight_numbers.h"

#include <cmath>
#include <cstdio>

namespace {

int decimals_of(NumberKind kind) {
    switch (kind) {
        case NumberKind::time:
            return 6;
        case NumberKind::degrees:
            return 7;
        case NumberKind::metres:
        case NumberKind::rate:
        case NumberKind::elevation:
            return 2;
        case NumberKind::kilometres:
            return 3;
        case NumberKind::bearing:
            return 1;
    }
    return 2;
}

}  // namespace

std::string number_text(double v, NumberKind kind) {
    if (!std::isfinite(v)) return "null";
    char buf[400];  // the largest double has 309 digits
    const int n = std::snprintf(buf, sizeof(buf), "%.*f", decimals_of(kind), v);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return "null";
    std::string s(buf, static_cast<size_t>(n));
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

std::string number_text(const std::optional<double>& v, NumberKind kind) {
    return v ? number_text(*v, kind) : "null";
}

void append_point_array(std::string& out, const TrackPoint& p) {
    out += '[';
    out += number_text(p.t, NumberKind::time);
    out += ',';
    out += number_text(p.lat, NumberKind::degrees);
    out += ',';
    out += number_text(p.lon, NumberKind::degrees);
    out += ',';
    out += number_text(p.alt, NumberKind::metres);
    out += ']';
}

#include "flight/flight_numbers.h"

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

// The whole part and the rounded fraction as integers, written with the
// point put back: thousands of these make up an answer, and printf's exact
// conversion costs several times more. The fraction is split off first (that
// subtraction is exact), so scaling it rounds only once. Below 1e10.
std::string fixed_text(double v, int decimals) {
    static const long long kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const bool negative = v < 0;
    const double a = std::fabs(v);
    double whole_part = std::floor(a);
    long long fraction = std::llround((a - whole_part) * static_cast<double>(kScale[decimals]));
    if (fraction == kScale[decimals]) {
        fraction = 0;
        whole_part += 1;
    }
    unsigned long long whole = static_cast<unsigned long long>(whole_part);
    char buf[32];
    char* p = buf + sizeof(buf);
    // The fraction's digits from the last, its trailing zeros left out.
    int d = decimals;
    while (d > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --d;
    }
    for (int k = 0; k < d; ++k, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    if (d > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    const bool zero = d == 0 && p[0] == '0' && p + 1 == buf + sizeof(buf);
    if (negative && !zero) *--p = '-';
    return std::string(p, static_cast<size_t>(buf + sizeof(buf) - p));
}

}  // namespace

std::string number_text(double v, NumberKind kind) {
    if (!std::isfinite(v)) return "null";
    const int decimals = decimals_of(kind);
    if (std::fabs(v) < 1e10) return fixed_text(v, decimals);
    char buf[400];  // the largest double has 309 digits
    const int n = std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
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

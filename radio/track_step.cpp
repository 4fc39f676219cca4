#include "radio/track_step.h"

#include <algorithm>
#include <cmath>

namespace radio {
namespace {

// Days since 2000-03-01 by the civil calendar, enough to compare two dates.
double days(const TrackPoint& t) {
    const int y = t.month <= 2 ? t.year - 1 : t.year;
    const int m = t.month <= 2 ? t.month + 9 : t.month - 3;
    return 365.0 * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + t.day;
}

double seconds(const TrackPoint& t) {
    return days(t) * 86400.0 + t.hour * 3600.0 + t.minute * 60.0 + t.second;
}

}  // namespace

double seconds_between(const TrackPoint& a, const TrackPoint& b) {
    return seconds(b) - seconds(a);
}

bool plausible_step(const TrackPoint& a, const TrackPoint& b) {
    const double dt = seconds_between(a, b);
    if (!(dt > 0 && dt <= 60)) return false;
    constexpr double kMetresPerDegree = 111320.0;
    double dlon = std::fabs(b.lon - a.lon);
    if (dlon > 180) dlon = 360 - dlon;
    const double east = dlon * kMetresPerDegree * std::cos(a.lat * M_PI / 180.0);
    const double north = (b.lat - a.lat) * kMetresPerDegree;
    const double across = std::sqrt(east * east + north * north);
    const double up = std::fabs(b.alt - a.alt);
    constexpr double kSlack = 30.0;  // m/s beyond the speeds sent, and as many metres
    return across <= dt * (std::max(a.vel_h, b.vel_h) + kSlack) + kSlack &&
           up <= dt * (std::max(std::fabs(a.vel_v), std::fabs(b.vel_v)) + kSlack) + kSlack;
}

}  // namespace radio

#include "radio/m10/gps_time.h"

#include <cmath>

#include "radio/rs41/gps_time.h"

namespace radio::meteomodem {
namespace {

constexpr int64_t kGpsEpochUnix = 315964800;  // 1980-01-06T00:00:00Z

}  // namespace

UtcTime utc_from_gps(int week, double seconds_of_week) {
    const double whole = std::floor(seconds_of_week);
    const int64_t gps_seconds = int64_t{week} * 604800 + static_cast<int64_t>(whole);
    const int64_t unix_seconds = kGpsEpochUnix + gps_seconds - rs41::leapSecondsAt(gps_seconds);
    UtcTime t;
    const int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
    const int64_t rest = unix_seconds - days * 86400;
    unsigned month = 0, day = 0;
    rs41::civilFromDays(days, t.year, month, day);
    t.month = static_cast<int>(month);
    t.day = static_cast<int>(day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<double>(rest % 60) + (seconds_of_week - whole);
    return t;
}

}  // namespace radio::meteomodem

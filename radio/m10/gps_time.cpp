#include "radio/m10/gps_time.h"

#include <cmath>

#include "radio/rs41/gps_time.h"

namespace radio::meteomodem {
namespace {

// The date (proleptic Gregorian) of day z counted from 1970-01-01.
void civil_from_days(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

constexpr int64_t kGpsEpochUnix = 315964800;  // 1980-01-06T00:00:00Z

}  // namespace

UtcTime utc_from_gps(int week, double seconds_of_week) {
    const double whole = std::floor(seconds_of_week);
    const int64_t gps_seconds = int64_t{week} * 604800 + static_cast<int64_t>(whole);
    const int64_t unix_seconds = kGpsEpochUnix + gps_seconds - rs41::leapSecondsAt(gps_seconds);
    UtcTime t;
    const int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
    const int64_t rest = unix_seconds - days * 86400;
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<double>(rest % 60) + (seconds_of_week - whole);
    return t;
}

}  // namespace radio::meteomodem

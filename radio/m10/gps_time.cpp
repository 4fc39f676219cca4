#include "radio/m10/gps_time.h"

#include <cmath>

namespace radio::meteomodem {
namespace {

// Days from 1970-01-01 to the date (proleptic Gregorian), and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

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

// GPS seconds (since 1980-01-06) at which each leap second took effect, counting from 2006's.
constexpr struct {
    int year, month;
    int offset;
} kLeaps[] = {{2006, 1, 14}, {2009, 1, 15}, {2012, 7, 16}, {2015, 7, 17}, {2017, 1, 18}};

int leap_seconds(int64_t gps_unix) {
    int offset = 13;
    for (const auto& leap : kLeaps) {
        const int64_t since = days_from_civil(leap.year, leap.month, 1) * 86400 + leap.offset;
        if (gps_unix >= since) offset = leap.offset;
    }
    return offset;
}

}  // namespace

UtcTime utc_from_gps(int week, double seconds_of_week) {
    const int64_t gps_epoch = days_from_civil(1980, 1, 6) * 86400;
    const double whole = std::floor(seconds_of_week);
    const int64_t gps_unix = gps_epoch + int64_t{week} * 604800 + static_cast<int64_t>(whole);
    const int64_t unix_seconds = gps_unix - leap_seconds(gps_unix);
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

#include "radio/rs41/gps_time.h"

#include <array>
#include <cstdio>

namespace radio::rs41 {
namespace {

constexpr int64_t kGpsEpochUnix = 315964800;  // 1980-01-06T00:00:00Z

// UTC instants (Unix seconds) from which GPS time runs ahead by `leap` seconds.
struct Leap {
    int64_t utc;
    int leap;
};
constexpr std::array<Leap, 18> kLeaps = {{
    {362793600, 1},
    {394329600, 2},
    {425865600, 3},
    {489024000, 4},
    {567993600, 5},
    {631152000, 6},
    {662688000, 7},
    {709948800, 8},
    {741484800, 9},
    {773020800, 10},
    {820454400, 11},
    {867715200, 12},
    {915148800, 13},
    {1136073600, 14},
    {1230768000, 15},
    {1341100800, 16},
    {1435708800, 17},
    {1483228800, 18},
}};

}  // namespace

void civilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int leapSecondsAt(int64_t gps_seconds) {
    const int64_t naive = kGpsEpochUnix + gps_seconds;
    for (auto it = kLeaps.rbegin(); it != kLeaps.rend(); ++it)
        if (naive - it->leap >= it->utc) return it->leap;
    return 0;
}

std::string utcFromGps(uint32_t week, uint32_t tow_ms) {
    const int64_t gps_ms = static_cast<int64_t>(week) * 604800000 + tow_ms;
    const int64_t gps_s = gps_ms / 1000;
    const int64_t unix_s = kGpsEpochUnix + gps_s - leapSecondsAt(gps_s);
    int64_t days = unix_s / 86400;
    int64_t secs = unix_s % 86400;
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", y, m, d,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60), static_cast<int>(gps_ms % 1000));
    return buf;
}

}  // namespace radio::rs41

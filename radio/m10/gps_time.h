#pragma once

#include <cstdint>
#include <string>

namespace radio::meteomodem {

struct UtcTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
};

// UTC from a GPS week (counted from 1980-01-06, not rolled over) and the seconds into it, less
// the leap seconds in force then.
UtcTime utc_from_gps(int week, double seconds_of_week);

}  // namespace radio::meteomodem

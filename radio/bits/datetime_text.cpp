#include "radio/bits/datetime_text.h"

#include <cmath>
#include <cstdio>

namespace radio {

std::string datetime_text(int year, int month, int day, int hour, int minute, double second) {
    // Milliseconds rounded down, so that 59.9996 never prints as 60.000.
    const long millis = static_cast<long>(std::floor(second * 1000.0 + 1e-6));
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02ld.%03ldZ", year, month, day,
                  hour, minute, millis / 1000, millis % 1000);
    return text;
}

}  // namespace radio

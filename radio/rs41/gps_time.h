#pragma once

#include <cstdint>
#include <string>

namespace radio::rs41 {

// The civil date (proleptic Gregorian) of day `z` counted from 1970-01-01.
void civilFromDays(int64_t z, int& y, unsigned& m, unsigned& d);

// Seconds GPS time is ahead of UTC at GPS time `gps_seconds` (since 1980-01-06).
int leapSecondsAt(int64_t gps_seconds);

// The UTC time of GPS week `week` and time of week `tow_ms` as "YYYY-MM-DDTHH:MM:SS.mmmZ".
// The week is the full count since 1980 (the sonde does not wrap it at 1024).
std::string utcFromGps(uint32_t week, uint32_t tow_ms);

}  // namespace radio::rs41

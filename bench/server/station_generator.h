#pragma once
// Builds a station's per-sonde logs as a station that has run for a while
// holds them: one <serial>.json per radiosonde in <station>/logs/sondes, one
// JSON record of about 300 bytes per received frame, a whole flight from the
// launch site to burst and descent.
#include <cstdint>
#include <string>

struct StationShape {
    int files = 500;
    int records = 8000;  // per file; irregular stations vary it
    unsigned seed = 1;
    // Irregular logs too: records without altitude or time, "altitude" and
    // "time" spellings, null members, escapes and raw bytes, CR LF line ends,
    // lines that are no records, half-written last lines, long records, files
    // without records, names that need escaping, entries that are not logs,
    // equal modification times.
    bool irregular = false;
};

// Writes the logs (the directories are created); returns the bytes written.
std::uint64_t generate_station(const std::string& station_dir, const StationShape& shape);

#pragma once
// Real flights kept outside the project (`../shared/flights` from the source
// root): RS41 flights as another station program logged them, in CSV with a
// row a second, read as the sonde log this station's receiver would have
// written for them, so that the station's own reading of its logs takes them.
#include <string>
#include <vector>

struct RealFlight {
    std::string name;                  // the file's name
    std::vector<std::string> records;  // one sonde log line per row with a position
};

// The flights of `dir`, in the order of their file names; none when the
// folder is absent or holds no CSV log.
std::vector<RealFlight> read_real_flights(const std::string& dir);

// The rows of a CSV log (a header naming `timestamp`, `serial`, `lat`, `lon`,
// `alt` and, when it has them, `vel_v`, `vel_h`, `heading`, `type` and
// `freq_mhz`) as sonde log records. A row lacking a time or a position, or
// whose numbers do not read as numbers, writes no record.
std::vector<std::string> sonde_log_of_csv(const std::string& csv);

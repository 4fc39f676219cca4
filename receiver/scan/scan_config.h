#pragma once
// [scan] of config.ini: the band scan that finds sondes by itself.
//
//   enabled        true to scan (default false)
//   devices        the sticks the scan may use, by index or serial (default 0)
//   ppm, gain      those sticks' frequency error and gain, as for a channel
//   low_mhz, high_mhz  the band (default 400.0 to 406.0)
//   step_khz       the width of one spectrum bin (default 2.5: two sondes
//                  10 kHz apart are two peaks)
//   dwell_s        seconds of integration per pass (default 2)
//   threshold_db   how far above the noise floor a peak stands (default 10)
//   max_channels   decoders the scan may run at once (default: one per stick)
//   quiet_min      minutes without a frame after which a scan's decoder ends
//                  (default 3)
//   ignore_mhz     frequencies of local interference, never decoded
#include <optional>
#include <string>
#include <vector>

// The most bins a pass may have.
constexpr int kMaxBins = 50000;

struct ScanConfig {
    bool enabled = false;
    std::vector<std::string> devices{"0"};
    int ppm = 0;
    std::optional<double> gain_db;
    double low_mhz = 400.0;
    double high_mhz = 406.0;
    double step_khz = 2.5;
    int dwell_s = 2;
    double threshold_db = 10;
    int max_channels = 0;  // 0: one per stick
    double quiet_min = 3;
    std::vector<double> ignore_mhz;
};

// What one key of [scan] did: taken, unknown (a warning), or the error
// without its line ("step_khz \"x\" in [scan] is not ...").
struct ScanKeyResult {
    bool known = true;
    std::string error;
};
ScanKeyResult take_scan_key(ScanConfig& scan, const std::string& name, const std::string& value);

// The checks across keys, once the section is read; the error or nothing.
std::string check_scan(const ScanConfig& scan);

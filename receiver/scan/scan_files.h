#pragma once
// The files of the band scan that orva-web serves to the dashboard:
//   data/scan_spectrum.json  {"points":[[MHz,dB],...],"scanned_at":"..."}
//   data/scan_peaks.json     {"peaks":[[MHz,dB],...],"threshold_db":dB,"scanned_at":"..."}
// threshold_db being the level a peak had to reach (noise floor + threshold),
// on the spectrum's own scale.
#include <ctime>
#include <string>
#include <vector>

#include "receiver/scan/power_csv.h"

std::string spectrum_json(const std::vector<SpectrumPoint>& spectrum, std::time_t scanned_at);
std::string peaks_json(const std::vector<SpectrumPoint>& peaks, double threshold_level_db,
                       std::time_t scanned_at);

// "2024-05-01T10:40:02Z".
std::string utc_text(std::time_t t);

// Writes `text` to a temporary file beside `path` and renames it into
// place, so that a reader sees the old file or the new one, never half of
// one. False when it could not be written.
bool replace_file(const std::string& path, const std::string& text);

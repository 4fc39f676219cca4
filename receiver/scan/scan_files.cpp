#include "receiver/scan/scan_files.h"

#include <unistd.h>

#include <cstdio>

#include "receiver/radio_command.h"

namespace {

void append_point(std::string& out, const SpectrumPoint& p) {
    char db[32];
    std::snprintf(db, sizeof(db), "%.1f", p.db);
    out += "[" + mhz_decimal(p.mhz) + "," + db + "]";
}

std::string points_array(const std::vector<SpectrumPoint>& points) {
    std::string out = "[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) out += ",";
        append_point(out, points[i]);
    }
    return out + "]";
}

}  // namespace

std::string utc_text(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string spectrum_json(const std::vector<SpectrumPoint>& spectrum, std::time_t scanned_at) {
    return "{\"points\":" + points_array(spectrum) + ",\"scanned_at\":\"" + utc_text(scanned_at) +
           "\"}\n";
}

std::string peaks_json(const std::vector<SpectrumPoint>& peaks, double threshold_level_db,
                       std::time_t scanned_at) {
    char level[32];
    std::snprintf(level, sizeof(level), "%.1f", threshold_level_db);
    return "{\"peaks\":" + points_array(peaks) + ",\"threshold_db\":" + level +
           ",\"scanned_at\":\"" + utc_text(scanned_at) + "\"}\n";
}

bool replace_file(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "we");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

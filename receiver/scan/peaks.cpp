#include "receiver/scan/peaks.h"

#include <algorithm>
#include <cmath>

double noise_floor(const std::vector<SpectrumPoint>& spectrum) {
    if (spectrum.empty()) return 0;
    std::vector<double> db;
    db.reserve(spectrum.size());
    for (const auto& p : spectrum) db.push_back(p.db);
    const std::size_t mid = db.size() / 2;
    std::nth_element(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(mid), db.end());
    if (db.size() % 2) return db[mid];
    const double upper = db[mid];
    return (upper + *std::max_element(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(mid))) /
           2;
}

bool same_carrier(double a_mhz, double b_mhz) {
    // 1 Hz below 10 kHz: two sondes on a 10 kHz grid stay two.
    return std::fabs(a_mhz - b_mhz) * 1e6 < kMergeKhz * 1000 - 1;
}

namespace {

bool near_any(double mhz, const std::vector<double>& list) {
    for (double f : list)
        if (same_carrier(mhz, f)) return true;
    return false;
}

}  // namespace

std::vector<SpectrumPoint> find_peaks(const std::vector<SpectrumPoint>& spectrum, double floor,
                                      double threshold_db, const std::vector<double>& ignore_mhz,
                                      const std::vector<double>& decoded_mhz) {
    std::vector<SpectrumPoint> peaks;
    const std::size_t n = spectrum.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double db = spectrum[i].db;
        if (db < floor + threshold_db) continue;
        // The first bin of a flat top is the maximum.
        if (i > 0 && spectrum[i - 1].db >= db) continue;
        if (i + 1 < n && spectrum[i + 1].db > db) continue;
        if (!peaks.empty() && same_carrier(peaks.back().mhz, spectrum[i].mhz)) {
            if (db > peaks.back().db) peaks.back() = spectrum[i];
            continue;
        }
        peaks.push_back(spectrum[i]);
    }
    peaks.erase(std::remove_if(peaks.begin(), peaks.end(),
                               [&](const SpectrumPoint& p) {
                                   return near_any(p.mhz, ignore_mhz) ||
                                          near_any(p.mhz, decoded_mhz);
                               }),
                peaks.end());
    return peaks;
}

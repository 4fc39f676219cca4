#pragma once
// The carriers of a spectrum: local maxima that stand threshold_db above the
// noise floor, the band's median.
#include <vector>

#include "receiver/scan/power_csv.h"

// Carriers closer than this are one: a sonde's signal spans a few bins.
constexpr double kMergeKhz = 10;

// The median of the spectrum's dB values; 0 for an empty one.
double noise_floor(const std::vector<SpectrumPoint>& spectrum);

// The peaks of a spectrum in frequency order: each a local maximum at least
// `threshold_db` above `floor`, the strongest of those less than 10 kHz
// apart, none within 10 kHz of a frequency in `ignore_mhz` or in
// `decoded_mhz` (what runs already).
std::vector<SpectrumPoint> find_peaks(const std::vector<SpectrumPoint>& spectrum, double floor,
                                      double threshold_db, const std::vector<double>& ignore_mhz,
                                      const std::vector<double>& decoded_mhz);

// Whether two frequencies are closer than kMergeKhz.
bool same_carrier(double a_mhz, double b_mhz);

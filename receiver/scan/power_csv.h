#pragma once
// rtl_power's output: one CSV row per tuning of the sweep,
//
//   date, time, Hz low, Hz high, Hz step, samples, dB, dB, ...
//
// the dB values being bins from Hz low upwards, Hz step apart. A band wider
// than one tuning gives several rows per pass.
#include <optional>
#include <string>
#include <vector>

struct SpectrumPoint {
    double mhz = 0;
    double db = 0;
};

// The bins of one row, or nothing for a line that is no row (rtl_power's
// own messages). Bins that are not finite numbers ("nan", "-inf" of an
// empty bin) are left out.
std::optional<std::vector<SpectrumPoint>> parse_power_row(const std::string& line);

// The rows of one pass, as one spectrum in frequency order. Bins outside
// the band asked for (a tuning's edge past it) are left out, and so is
// every bin past the most a pass may hold.
class PowerPass {
  public:
    PowerPass(double low_mhz, double high_mhz) : low_mhz_(low_mhz), high_mhz_(high_mhz) {}
    // True when the line was a row.
    bool take(const std::string& line);
    bool empty() const { return points_.empty(); }
    std::vector<SpectrumPoint> spectrum() const;
    void clear() { points_.clear(); }

  private:
    double low_mhz_;
    double high_mhz_;
    std::vector<SpectrumPoint> points_;
};

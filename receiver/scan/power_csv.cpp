#include "receiver/scan/power_csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "receiver/scan/scan_config.h"

namespace {

// The fields of a line, split at commas, blanks around them trimmed.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t comma = line.find(',');
        std::string_view f = line.substr(0, comma);
        while (!f.empty() && (f.front() == ' ' || f.front() == '\t')) f.remove_prefix(1);
        while (!f.empty() && (f.back() == ' ' || f.back() == '\t' || f.back() == '\r'))
            f.remove_suffix(1);
        out.push_back(f);
        if (comma == std::string_view::npos) return out;
        line.remove_prefix(comma + 1);
    }
}

std::optional<double> number(std::string_view f) {
    double value = 0;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    if (f.empty() || ec != std::errc() || end != f.data() + f.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<SpectrumPoint>> parse_power_row(const std::string& line) {
    const auto f = fields(line);
    if (f.size() < 7) return std::nullopt;
    const auto low = number(f[2]);
    const auto high = number(f[3]);
    const auto step = number(f[4]);
    if (!low || !high || !step || !std::isfinite(*low) || !(*step > 0) || !(*high > *low) ||
        (*high - *low) / *step > kMaxBins)
        return std::nullopt;
    std::vector<SpectrumPoint> bins;
    for (std::size_t i = 6; i < f.size() && bins.size() < static_cast<std::size_t>(kMaxBins); ++i) {
        const auto db = number(f[i]);
        if (!db) return std::nullopt;
        if (std::isfinite(*db))
            bins.push_back({(*low + static_cast<double>(i - 6) * *step) / 1e6, *db});
    }
    return bins;
}

bool PowerPass::take(const std::string& line) {
    const auto bins = parse_power_row(line);
    if (!bins) return false;
    for (const auto& b : *bins) {
        if (points_.size() >= static_cast<std::size_t>(kMaxBins)) break;
        if (b.mhz >= low_mhz_ && b.mhz <= high_mhz_) points_.push_back(b);
    }
    return true;
}

std::vector<SpectrumPoint> PowerPass::spectrum() const {
    std::vector<SpectrumPoint> out = points_;
    std::stable_sort(out.begin(), out.end(),
                     [](const SpectrumPoint& a, const SpectrumPoint& b) { return a.mhz < b.mhz; });
    return out;
}

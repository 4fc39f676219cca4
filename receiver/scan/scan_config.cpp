#include "receiver/scan/scan_config.h"

#include <charconv>
#include <cmath>

#include "receiver/radio_command.h"
#include "receiver/record.h"

namespace {

std::optional<double> number(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (first == last || ec != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> whole(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "a, b c" gives a, b and c.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

std::string shown(const std::string& name, const std::string& value) {
    return name + " \"" + log_quote(value) + "\" in [scan]";
}

ScanKeyResult bad(const std::string& name, const std::string& value, const std::string& what) {
    return {true, shown(name, value) + " is not " + what};
}

// A number from low to high into `slot`.
ScanKeyResult take_number(double& slot, const std::string& name, const std::string& value,
                          double low, double high, const std::string& what) {
    const auto n = number(value);
    if (!n || *n < low || *n > high) return bad(name, value, what);
    slot = *n;
    return {};
}

ScanKeyResult take_whole(int& slot, const std::string& name, const std::string& value, int low,
                         int high) {
    const auto n = whole(value);
    if (!n || *n < low || *n > high)
        return bad(name, value,
                   "a number from " + std::to_string(low) + " to " + std::to_string(high));
    slot = *n;
    return {};
}

}  // namespace

ScanKeyResult take_scan_key(ScanConfig& scan, const std::string& name, const std::string& value) {
    if (name == "enabled") {
        if (value == "true" || value == "yes" || value == "on" || value == "1")
            scan.enabled = true;
        else if (value == "false" || value == "no" || value == "off" || value == "0")
            scan.enabled = false;
        else
            return bad(name, value, "true or false");
        return {};
    }
    if (name == "devices") {
        const auto devices = words(value);
        if (devices.empty()) return bad(name, value, "a list of sticks (indexes or serials)");
        for (const auto& d : devices)
            if (!is_device_name(d))
                return bad(name, value,
                           "a list of sticks (indexes or serials: letters, digits, _ . -)");
        scan.devices = devices;
        return {};
    }
    if (name == "ppm") return take_whole(scan.ppm, name, value, -1000, 1000);
    if (name == "gain") {
        scan.gain_db.reset();
        if (value.empty() || value == "auto") return {};
        double db = 0;
        auto r = take_number(db, name, value, 0, 60, "auto or a number of dB from 0 to 60");
        if (r.error.empty()) scan.gain_db = db;
        return r;
    }
    const std::string band = "a frequency in MHz from 24 to 1766";
    if (name == "low_mhz")
        return take_number(scan.low_mhz, name, value, kLowestTunedMhz, kHighestTunedMhz, band);
    if (name == "high_mhz")
        return take_number(scan.high_mhz, name, value, kLowestTunedMhz, kHighestTunedMhz, band);
    if (name == "step_khz")
        return take_number(scan.step_khz, name, value, 0.1, 1000,
                           "a number of kHz from 0.1 to 1000");
    if (name == "dwell_s") return take_whole(scan.dwell_s, name, value, 1, 600);
    if (name == "threshold_db")
        return take_number(scan.threshold_db, name, value, 0.1, 100,
                           "a number of dB from 0.1 to 100");
    if (name == "max_channels") return take_whole(scan.max_channels, name, value, 1, 64);
    if (name == "quiet_min")
        return take_number(scan.quiet_min, name, value, 0.01, 1440,
                           "a number of minutes from 0.01 to 1440");
    if (name == "ignore_mhz") {
        std::vector<double> list;
        for (const auto& w : words(value)) {
            const auto mhz = number(w);
            if (!mhz || *mhz <= 0) return bad(name, value, "a list of frequencies in MHz");
            list.push_back(*mhz);
        }
        scan.ignore_mhz = list;
        return {};
    }
    return {false, ""};
}

std::string check_scan(const ScanConfig& scan) {
    if (!scan.enabled) return "";
    if (scan.low_mhz >= scan.high_mhz)
        return "[scan] low_mhz " + mhz_decimal(scan.low_mhz) + " is not below high_mhz " +
               mhz_decimal(scan.high_mhz);
    // Every bin of a pass is a point of the spectrum file, of which the
    // dashboard reads at most 2 MiB (some 20 bytes a point).
    if ((scan.high_mhz - scan.low_mhz) * 1000 / scan.step_khz > kMaxBins)
        return "[scan] low_mhz to high_mhz in steps of step_khz makes more than " +
               std::to_string(kMaxBins) + " bins";
    return "";
}

#include "receiver/scan/offset_cache.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "receiver/radio_command.h"
#include "receiver/scan/scan_files.h"

namespace {

// Frames of a sonde whose mean error is taken.
constexpr int kErrorsPerSonde = 10;
// An entry follows a stick that drifts: a new sonde weighs at least this
// much of it.
constexpr int kMostWeight = 9;
// Entries are kept per 10 kHz, the sondes' own grid.
constexpr double kGridMhz = 0.01;
constexpr double kNearMhz = 2;
// Beyond this a measured error is no stick's.
constexpr double kLargestErrorHz = 50000;

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

template <typename T>
bool parse(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<OffsetEntry> parse_offset_cache(const std::string& text) {
    std::vector<OffsetEntry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto w = words(line);
        OffsetEntry e;
        if (w.size() != 5 || !is_device_name(w[0]) || !parse(w[1], e.mhz) ||
            !parse(w[2], e.offset_hz) || !parse(w[3], e.sondes) || !(e.mhz > 0) || e.sondes < 0)
            continue;
        e.device = w[0];
        e.updated = w[4];
        out.push_back(e);
    }
    return out;
}

std::string offset_cache_text(const std::vector<OffsetEntry>& entries) {
    std::string out =
        "# frequency offsets learned from received sondes, per SDR device\n"
        "# device    frequency_mhz  offset_hz  sondes  updated\n";
    for (const auto& e : entries) {
        char line[160];
        std::snprintf(line, sizeof(line), "%-11s %-14.3f %-10d %-7d %s\n", e.device.c_str(), e.mhz,
                      e.offset_hz, e.sondes, e.updated.c_str());
        out += line;
    }
    return out;
}

std::optional<double> frequency_error_of(const std::string& line) {
    static const std::string key = "\"f_error_hz\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t from = at + key.size();
    while (from < line.size() && line[from] == ' ') ++from;
    double value = 0;
    const auto [end, ec] = std::from_chars(line.data() + from, line.data() + line.size(), value);
    if (ec != std::errc() || !std::isfinite(value) || std::fabs(value) > kLargestErrorHz)
        return std::nullopt;
    return value;
}

OffsetCache::OffsetCache(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    entries_ = parse_offset_cache(text.str());
}

int OffsetCache::correction_hz(const std::string& device, double mhz) const {
    const OffsetEntry* best = nullptr;
    for (const auto& e : entries_)
        if (e.device == device && std::fabs(e.mhz - mhz) <= kNearMhz &&
            (!best || std::fabs(e.mhz - mhz) < std::fabs(best->mhz - mhz)))
            best = &e;
    return best ? best->offset_hz : 0;
}

void OffsetCache::take_frame(const ChannelConfig& channel, const std::string& serial,
                             const std::string& line, std::time_t now) {
    if (channel.decoder.empty()) return;
    const auto error = frequency_error_of(line);
    if (!error) return;
    Sonde& sonde = sondes_[channel.name];
    if (sonde.serial != serial) {
        take(sonde, now);
        sonde = Sonde{serial, channel.device, channel.mhz, channel.correction_hz, 0, 0, false};
    }
    if (sonde.taken) return;
    sonde.error_sum += *error;
    if (++sonde.errors >= kErrorsPerSonde) take(sonde, now);
}

void OffsetCache::finish(const std::string& channel_name, std::time_t now) {
    const auto it = sondes_.find(channel_name);
    if (it == sondes_.end()) return;
    take(it->second, now);
    sondes_.erase(it);
}

void OffsetCache::finish_all(std::time_t now) {
    for (auto& [name, sonde] : sondes_) take(sonde, now);
    sondes_.clear();
}

void OffsetCache::take(Sonde& sonde, std::time_t now) {
    if (sonde.taken || sonde.errors == 0) return;
    sonde.taken = true;
    // The decoder measured what is left after the correction it was tuned
    // with: the stick's whole error is the two together.
    const double stick_error = sonde.error_sum / sonde.errors + sonde.correction_hz;
    const double mhz = std::round(sonde.mhz / kGridMhz) * kGridMhz;
    OffsetEntry* entry = nullptr;
    for (auto& e : entries_)
        if (e.device == sonde.device && std::fabs(e.mhz - mhz) < kGridMhz / 2) entry = &e;
    if (!entry) {
        entries_.push_back({sonde.device, mhz, 0, 0, ""});
        entry = &entries_.back();
    }
    const int weight = std::min(entry->sondes, kMostWeight);
    entry->offset_hz =
        static_cast<int>(std::lround((entry->offset_hz * weight + stick_error) / (weight + 1)));
    ++entry->sondes;
    entry->updated = utc_text(now);
    replace_file(path_, offset_cache_text(entries_));
}

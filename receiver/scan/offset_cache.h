#pragma once
// offset_cache.txt of the station: each stick's frequency error as the
// decoders measured it (their f_error_hz), per frequency, so that the next
// decoder on that stick near that frequency is tuned right from the start.
//
//   # frequency offsets learned from received sondes, per SDR device
//   # device    frequency_mhz  offset_hz  sondes  updated
//   00000001    403.500        -1410      37      2024-05-01T10:41:55Z
//
// offset_hz is where a carrier of frequency_mhz shows up when the stick is
// tuned to it: the stick is tuned that much off to put it in the middle.
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "receiver/config.h"

struct OffsetEntry {
    std::string device;
    double mhz = 0;
    int offset_hz = 0;
    int sondes = 0;
    std::string updated;
};

// Entries from the file's text; lines that are no entry are skipped.
std::vector<OffsetEntry> parse_offset_cache(const std::string& text);
std::string offset_cache_text(const std::vector<OffsetEntry>& entries);

// f_error_hz of a decoder's JSON line, when it has a plausible one.
std::optional<double> frequency_error_of(const std::string& line);

class OffsetCache {
  public:
    explicit OffsetCache(std::string path);

    // The correction for a stick near a frequency: the entry of that stick
    // nearest to it within 2 MHz (a stick's error in ppm is the same across
    // a band), or 0.
    int correction_hz(const std::string& device, double mhz) const;

    // A frame of a channel that names its decoder: each sonde's error is
    // taken once it has been measured in a few frames, or when its channel
    // stops (finish). Saves the file when an entry changed.
    void take_frame(const ChannelConfig& channel, const std::string& serial,
                    const std::string& line, std::time_t now);
    void finish(const std::string& channel_name, std::time_t now);
    void finish_all(std::time_t now);

    const std::vector<OffsetEntry>& entries() const { return entries_; }

  private:
    struct Sonde {
        std::string serial;
        std::string device;
        double mhz = 0;
        int correction_hz = 0;
        double error_sum = 0;
        int errors = 0;
        bool taken = false;
    };
    void take(Sonde& sonde, std::time_t now);

    std::string path_;
    std::vector<OffsetEntry> entries_;
    std::map<std::string, Sonde> sondes_;  // by channel name
};

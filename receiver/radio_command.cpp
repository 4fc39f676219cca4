#include "receiver/radio_command.h"

#include <cmath>
#include <cstdio>

namespace {

// rtl_fm hands out 48000 samples a second: the decoder's own rate, wide
// enough for a sonde's signal and its frequency error.
constexpr int kSampleRate = 48000;

bool is_device_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '.' || c == '-';
}

}  // namespace

bool is_decoder_kind(const std::string& kind) {
    for (const char* known : {"rs41", "dfm", "m10", "m20", "auto"})
        if (kind == known) return true;
    return false;
}

const char* decoder_kinds_text() {
    return "rs41, dfm, m10, m20 or auto";
}

bool is_device_name(const std::string& device) {
    if (device.empty() || device.size() > 64 || device[0] == '-') return false;
    for (char c : device)
        if (!is_device_char(c)) return false;
    return true;
}

std::string mhz_decimal(double mhz) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.6f", mhz);
    std::string text = buf;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string radio_command(const std::string& kind, const std::string& device, int ppm,
                          std::optional<double> gain_db, double mhz, int correction_hz) {
    const long long tuned_hz = std::llround(mhz * 1e6) + correction_hz;
    char gain[32] = "";
    if (gain_db) std::snprintf(gain, sizeof(gain), " -g %.1f", *gain_db);
    const std::string rate = std::to_string(kSampleRate);
    return "rtl_fm -d " + device + " -p " + std::to_string(ppm) + gain + " -M raw -s " + rate +
           " -f " + std::to_string(tuned_hz) + " - | orva-decode " + kind + " --iq -r " + rate +
           " -f " + mhz_decimal(mhz) + " -";
}

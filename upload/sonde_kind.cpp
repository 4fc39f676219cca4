#include "upload/sonde_kind.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "upload/sha256.h"

namespace upload {
namespace {

constexpr SondeKind kKinds[] = {
    {"RS41", "Vaisala", "RS41", ""},
    {"RS92", "Vaisala", "RS92", ""},
    {"DFM", "Graw", "DFM", ""},
    {"M10", "Meteomodem", "M10", ""},
    {"M20", "Meteomodem", "M20", ""},
    {"IMET", "Intermet Systems", "iMet-4", ""},
    {"LMS6", "Lockheed Martin", "LMS6-403", "LMS6-"},
    {"MRZ", "Meteo-Radiy", "MRZ", "MRZ-"},
    {"MTS01", "Meteosis", "MTS01", "MTS01-"},
    {"IMS100", "Meisei", "iMS-100", "IMS100-"},
    {"IMS-100", "Meisei", "iMS-100", "IMS-100-"},
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool starts_with_upper(const std::string& text, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (upper(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// The three groups of NNN-N-NNNNN, each at most 9 digits (so they read as
// numbers without overflow).
bool meteomodem_groups(const std::string& text, unsigned long g[3]) {
    std::size_t first = text.find('-');
    if (first != 3) return false;
    std::size_t second = text.find('-', first + 1);
    if (second == std::string::npos) return false;
    const std::string parts[3] = {text.substr(0, 3), text.substr(4, second - 4),
                                  text.substr(second + 1)};
    for (int i = 0; i < 3; ++i) {
        if (!all_digits(parts[i]) || parts[i].size() > 9) return false;
        g[i] = std::stoul(parts[i]);
    }
    return true;
}

std::string drop_prefix(const std::string& text, const char* prefix) {
    return starts_with_upper(text, prefix) ? text.substr(std::strlen(prefix)) : text;
}

}  // namespace

const SondeKind* sonde_kind(const std::string& decoder_type) {
    for (const SondeKind& kind : kKinds) {
        if (starts_with_upper(decoder_type, kind.prefix)) return &kind;
    }
    return nullptr;
}

bool is_kind(const SondeKind& kind, const char* prefix) {
    return std::strcmp(kind.prefix, prefix) == 0;
}

std::optional<std::string> printed_serial(const SondeKind& kind, const TelemetryFrame& frame) {
    if (is_kind(kind, "DFM")) {
        // "DFM-22013376", "DFM22013376" or "D22013376": the digits alone.
        std::string s = frame.serial;
        for (const char* prefix : {"DFM-", "DFM", "D"}) {
            if (starts_with_upper(s, prefix)) {
                s.erase(0, std::strlen(prefix));
                break;
            }
        }
        if (!all_digits(s)) return std::nullopt;
        return s;
    }
    if (is_kind(kind, "M10") || is_kind(kind, "M20")) {
        unsigned long groups[3];
        for (const char* key : {"id", "serial", "ser"}) {
            std::optional<std::string> text = FrameReader::extractString(frame.raw_line, key);
            if (!text) continue;
            std::string bare = drop_prefix(drop_prefix(*text, "M10-"), "M20-");
            if (meteomodem_groups(bare, groups)) return bare;
        }
        return std::nullopt;
    }
    std::string s = drop_prefix(frame.serial, kind.serial_prefix);
    if (s.empty()) return std::nullopt;
    return s;
}

std::string meteomodem_name(const SondeKind& kind, const std::string& printed) {
    unsigned long g[3];
    if (!meteomodem_groups(printed, g)) return printed;
    unsigned long h = g[0] / 100;
    char buf[32];
    if (is_kind(kind, "M10") && g[1] <= 15) {
        // Combined bit by bit, not added: the last group can reach into the
        // middle one's bits.
        unsigned long v = (h << 24) | (0x12ul << 16) | (g[1] << 12) | (g[2] % 10000);
        std::snprintf(buf, sizeof buf, "ME%07lX", v);
        return buf;
    }
    if (is_kind(kind, "M20")) {
        std::snprintf(buf, sizeof buf, "MEC%lu%05lu", h, g[2] % 100000);
        return buf;
    }
    return printed;
}

std::string decoder_model(const TelemetryFrame& frame) {
    std::string model = FrameReader::extractString(frame.raw_line, "subtype").value_or("");
    if (model.empty()) model = FrameReader::extractString(frame.raw_line, "type").value_or("");
    std::size_t colon = model.rfind(':');
    if (colon != std::string::npos) model.erase(0, colon + 1);
    return model;
}

std::string imet_model(const TelemetryFrame& frame) {
    std::string model = decoder_model(frame);
    if (model.size() > 4 && starts_with_upper(model, "IMET")) return "iMet" + model.substr(4);
    return "iMet-4";
}

std::optional<std::string> imet_serial(const TelemetryFrame& frame, std::int64_t frame_time_s,
                                       double mhz) {
    if (frame.frame < 0 || !std::isfinite(mhz) || mhz <= 0 || mhz >= 1e6) return std::nullopt;
    std::int64_t counted = imet_model(frame) == "iMet-1" ? frame.frame / 2 : frame.frame;
    std::time_t power_on = static_cast<std::time_t>(frame_time_s - counted);
    std::tm tm{};
    if (!gmtime_r(&power_on, &tm)) return std::nullopt;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ%.3f MHzSONDE",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  std::round(mhz * 10) / 10);
    std::string digest = sha256_hex(text).substr(56);
    for (char& c : digest) c = upper(c);
    return digest;
}

}  // namespace upload

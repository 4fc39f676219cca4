#include "upload/tracker_frame.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace upload {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `count` digits at `pos` as a number, or -1.
int digits_at(const std::string& text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_digit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "HH:MM:SS" with an optional fraction at `pos`: seconds of the day and the
// fraction in microseconds. False when it does not read.
bool read_time_of_day(const std::string& text, std::size_t pos, int& seconds, int& micros) {
    int hh = digits_at(text, pos, 2), mm = digits_at(text, pos + 3, 2),
        ss = digits_at(text, pos + 6, 2);
    if (hh < 0 || mm < 0 || ss < 0 || text[pos + 2] != ':' || text[pos + 5] != ':') return false;
    if (hh > 23 || mm > 59 || ss > 60) return false;
    seconds = hh * 3600 + mm * 60 + ss;
    micros = 0;
    std::size_t i = pos + 8;
    if (i < text.size() && text[i] == '.') {
        int scale = 100000;
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            micros += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    return true;
}

std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void append_field_name(std::string& out, const char* name) {
    out += ",\"";
    out += name;
    out += "\":";
}

void add_number(std::string& out, const char* name, double value) {
    if (!std::isfinite(value)) return;
    append_field_name(out, name);
    append_json_number(out, value);
}

void add_string(std::string& out, const char* name, const std::string& value) {
    if (value.empty()) return;
    append_field_name(out, name);
    append_json_string(out, value);
}

bool known(double v) {
    return std::isfinite(v);
}

}  // namespace

std::string iso_time_us(std::int64_t unix_us) {
    std::int64_t seconds = floor_div(unix_us, 1000000);
    auto micros = static_cast<long>(unix_us - seconds * 1000000);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    return buf;
}

std::optional<std::string> sonde_time(const TelemetryFrame& frame, std::int64_t received_us) {
    std::optional<std::int64_t> us = sonde_time_us(frame, received_us);
    if (!us) return std::nullopt;
    return iso_time_us(*us);
}

std::optional<std::int64_t> sonde_time_us(const TelemetryFrame& frame, std::int64_t received_us) {
    const std::string& text = frame.datetime;
    int seconds = 0, micros = 0;
    // A full date: YYYY-MM-DD, then T or a space, then the time of day.
    int y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
    if (y >= 1970 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && text[4] == '-' && text[7] == '-' &&
        text.size() > 10 && (text[10] == 'T' || text[10] == ' ') &&
        read_time_of_day(text, 11, seconds, micros)) {
        return (days_from_civil(y, mo, d) * 86400 + seconds) * 1000000 + micros;
    }
    // A time of day alone: from the datetime text, else from HHMMSS.
    bool have = read_time_of_day(text, 0, seconds, micros);
    if (!have && frame.time_hhmmss.size() == 6) {
        int hh = digits_at(frame.time_hhmmss, 0, 2), mm = digits_at(frame.time_hhmmss, 2, 2),
            ss = digits_at(frame.time_hhmmss, 4, 2);
        have = hh >= 0 && hh <= 23 && mm >= 0 && mm <= 59 && ss >= 0 && ss <= 60;
        if (have) seconds = hh * 3600 + mm * 60 + ss, micros = 0;
    }
    if (!have) return std::nullopt;
    std::int64_t received_s = floor_div(received_us, 1000000);
    std::int64_t day = floor_div(received_s, 86400);
    std::int64_t candidate = day * 86400 + seconds;
    // The day that brings the time nearest to reception (a sonde heard just
    // after midnight may still report 23:59:59).
    if (candidate - received_s > 43200) candidate -= 86400;
    if (received_s - candidate > 43200) candidate += 86400;
    return candidate * 1000000 + micros;
}

void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x7f) {
            out += '?';
        } else {
            out += ch;
        }
    }
    out += '"';
}

void append_json_number(std::string& out, double value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    out += buf;
}

namespace {

void add_station_position(std::string& out, const StationInfo& station) {
    append_field_name(out, "uploader_position");
    if (!known(station.lat) || !known(station.lon) || !known(station.alt)) {
        out += "null";
        return;
    }
    out += '[';
    append_json_number(out, station.lat);
    out += ',';
    append_json_number(out, station.lon);
    out += ',';
    append_json_number(out, station.alt);
    out += ']';
}

// The station's position, when all of it is known, and its antenna.
void add_station_place(std::string& out, const StationInfo& station) {
    if (known(station.lat) && known(station.lon) && known(station.alt)) {
        add_station_position(out, station);
    }
    add_string(out, "uploader_antenna", station.antenna);
}

// The tracker's type: LMS6 by its band, iMet by the decoder's model.
std::string tracker_type(const SondeKind& kind, const TelemetryFrame& frame, double mhz) {
    if (is_kind(kind, "LMS6")) {
        bool high = mhz > 1000 || decoder_model(frame).find("1680") != std::string::npos;
        return high ? "LMS6-1680" : "LMS6-403";
    }
    if (is_kind(kind, "IMET")) return imet_model(frame);
    return kind.type;
}

// The finer type: the decoder's own model when it names one, else the
// frame's type when it says more than the tracker's type. None for kinds
// whose type already says it all; DFM only a model name ("DFM17").
std::string tracker_subtype(const SondeKind& kind, const TelemetryFrame& frame) {
    if (is_kind(kind, "IMET") || is_kind(kind, "IMS100") || is_kind(kind, "IMS-100")) return {};
    std::string subtype = FrameReader::extractString(frame.raw_line, "subtype").value_or("");
    subtype.erase(0, subtype.rfind(':') + 1);  // "0xD:DFM17": the model alone
    if (subtype.empty() && frame.type != kind.type && frame.type != kind.prefix) {
        subtype = frame.type;
    }
    if (is_kind(kind, "DFM") && (subtype.size() <= 3 || sonde_kind(subtype) != &kind)) return {};
    return subtype;
}

}  // namespace

std::string tracker_frame_json(const TelemetryFrame& frame, double channel_mhz,
                               std::int64_t received_us, const StationInfo& station, Skip& why) {
    why = Skip::none;
    const SondeKind* kind = sonde_kind(frame.type);
    if (!kind) {
        why = Skip::unknown_type;
        return {};
    }
    double mhz = known(frame.freq_mhz) ? frame.freq_mhz : channel_mhz;
    std::int64_t sonde_us = sonde_time_us(frame, received_us).value_or(received_us);
    std::optional<std::string> serial = is_kind(*kind, "IMET")
                                            ? imet_serial(frame, floor_div(sonde_us, 1000000), mhz)
                                            : printed_serial(*kind, frame);
    if (!serial || !known(frame.lat) || !known(frame.lon) || !known(frame.alt)) {
        why = Skip::no_serial;
        return {};
    }
    std::string out = "{\"software_name\":\"orva\"";
    add_string(out, "software_version", station.software_version);
    add_string(out, "uploader_callsign", station.callsign);
    add_string(out, "time_received", iso_time_us(received_us));
    add_string(out, "manufacturer", kind->manufacturer);
    std::string type = tracker_type(*kind, frame, mhz);
    std::string subtype = tracker_subtype(*kind, frame);
    add_string(out, "type", type);
    if (subtype != type) add_string(out, "subtype", subtype);  // never the type again
    add_string(out, "serial", *serial);
    if (frame.frame >= 0) {
        append_field_name(out, "frame");
        out += std::to_string(frame.frame);
    }
    add_string(out, "datetime", iso_time_us(sonde_us));
    add_number(out, "lat", frame.lat);
    add_number(out, "lon", frame.lon);
    add_number(out, "alt", frame.alt);
    add_number(out, "temp", frame.temperature);
    add_number(out, "humidity", frame.humidity);
    add_number(out, "pressure", frame.pressure);
    add_number(out, "vel_v", frame.vel_v);
    add_number(out, "vel_h", frame.vel_h);
    add_number(out, "heading", frame.heading);
    if (frame.sats >= 0) {
        append_field_name(out, "sats");
        out += std::to_string(frame.sats);
    }
    add_number(out, "batt", frame.battery);
    add_number(out, "frequency", mhz);
    // Signal figures some decoders print; a value beyond a double's range is
    // left out like an absent one.
    for (const char* key : {"snr", "rssi"}) {
        try {
            if (auto v = FrameReader::extractNumber(frame.raw_line, key)) add_number(out, key, *v);
        } catch (const std::out_of_range&) {
        }
    }
    add_station_place(out, station);
    out += '}';
    return out;
}

std::string listener_json(const StationInfo& station) {
    std::string out = "{\"software_name\":\"orva\"";
    add_string(out, "software_version", station.software_version);
    add_string(out, "uploader_callsign", station.callsign);
    add_station_position(out, station);
    add_string(out, "uploader_antenna", station.antenna);
    out += ",\"mobile\":false}";
    return out;
}

}  // namespace upload

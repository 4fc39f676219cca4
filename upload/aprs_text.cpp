#include "upload/aprs_text.h"

#include <cmath>
#include <cstdio>

#include "upload/sonde_kind.h"

namespace upload {
namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Sonde text fit for a packet: printable ASCII other than space, else "_".
std::string packet_safe(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) c = '_';
    }
    return out;
}

// "DDMM.mm" or "DDDMM.mm" and the hemisphere letter.
std::string aprs_angle(double value, int degree_digits, char positive, char negative) {
    double magnitude = std::fabs(value);
    long long hundredths = std::llround(magnitude * 6000.0);  // minutes x 100
    long long degrees = hundredths / 6000;
    long long minute_hundredths = hundredths % 6000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld%02lld.%02lld%c", degree_digits, degrees,
                  minute_hundredths / 100, minute_hundredths % 100,
                  value < 0 && hundredths != 0 ? negative : positive);
    return buf;
}

constexpr double kKnotsPerMs = 3600.0 / 1852.0;
constexpr double kFeetPerMetre = 1 / 0.3048;

// The decimal digits of `text` read as one number, with other characters
// skipped ("5667-39155" is 566739155); nothing without digits or past 18.
bool digits_number(const std::string& text, unsigned long long& value) {
    value = 0;
    int digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        if (++digits > 18) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return digits > 0;
}

// `prefix` and the last `digits` upper-case hex digits of the number, with
// leading zeros; with `pad` false, without them.
std::string hex_name(const char* prefix, unsigned long long value, int digits, bool pad) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < digits && (pad || value != 0 || hex.empty()); ++i, value >>= 4) {
        hex.insert(hex.begin(), kHex[value & 0xF]);
    }
    return prefix + hex;
}

std::string object_name(const TelemetryFrame& frame) {
    const SondeKind* kind = sonde_kind(frame.type);
    if (!kind || is_kind(*kind, "RS41") || is_kind(*kind, "RS92") || is_kind(*kind, "IMET")) {
        return frame.serial;
    }
    std::optional<std::string> printed = printed_serial(*kind, frame);
    if (!printed) return frame.serial;
    if (is_kind(*kind, "DFM")) return "D" + *printed;
    if (is_kind(*kind, "M10") || is_kind(*kind, "M20")) return meteomodem_name(*kind, *printed);
    unsigned long long n = 0;
    if (!digits_number(*printed, n)) return frame.serial;
    if (is_kind(*kind, "LMS6")) return hex_name("LMS6", n, 5, true);
    if (is_kind(*kind, "MRZ")) return hex_name("MRZ", n, 6, true);
    if (is_kind(*kind, "MTS01")) return hex_name("MTS", n, 6, true);
    return hex_name("IMS", n, 6, false);  // iMS-100: up to 6 digits
}

}  // namespace

std::string aprs_object_name(const TelemetryFrame& frame) {
    std::string name = packet_safe(object_name(frame)).substr(0, 9);
    name.resize(9, ' ');
    return name;
}

int aprs_passcode(const std::string& callsign) {
    std::string call;
    for (char c : callsign) {
        if (c == '-') break;
        call += upper(c);
    }
    int hash = 0x73E2;
    for (std::size_t i = 0; i < call.size(); i += 2) {
        hash ^= static_cast<unsigned char>(call[i]) << 8;
        if (i + 1 < call.size()) hash ^= static_cast<unsigned char>(call[i + 1]);
    }
    return hash & 0x7FFF;
}

std::string aprs_login(const std::string& callsign, int passcode, const std::string& version) {
    return "user " + packet_safe(callsign) + " pass " + std::to_string(passcode) + " vers orva " +
           packet_safe(version) + "\r\n";
}

std::string aprs_latitude(double lat) {
    return aprs_angle(lat, 2, 'N', 'S');
}

std::string aprs_longitude(double lon) {
    return aprs_angle(lon, 3, 'E', 'W');
}

std::string aprs_course_speed(double heading_deg, double speed_ms) {
    if (!std::isfinite(heading_deg) || !std::isfinite(speed_ms)) return "000/000";
    long course = std::lround(std::fmod(std::fmod(heading_deg, 360.0) + 360.0, 360.0)) % 360;
    if (course == 0) course = 360;
    long knots = std::lround(std::fabs(speed_ms) * kKnotsPerMs);
    if (knots > 999) knots = 999;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%03ld/%03ld", course, knots);
    return buf;
}

std::string aprs_altitude(double metres) {
    long feet = std::isfinite(metres) ? std::lround(metres * kFeetPerMetre) : 0;
    if (feet > 999999) feet = 999999;
    if (feet < -99999) feet = -99999;
    char buf[48];
    if (feet < 0) {
        std::snprintf(buf, sizeof buf, "/A=-%05ld", -feet);
    } else {
        std::snprintf(buf, sizeof buf, "/A=%06ld", feet);
    }
    return buf;
}

std::string aprs_object(const std::string& callsign, const TelemetryFrame& frame,
                        const std::string& hhmmss, double channel_mhz) {
    double feet = frame.alt * kFeetPerMetre;
    bool fits = std::fabs(frame.lat) <= 90 && std::fabs(frame.lon) <= 180 && feet < 999999.5 &&
                feet > -99999.5 &&
                !(std::isfinite(frame.vel_h) && std::fabs(frame.vel_h) * kKnotsPerMs >= 999.5);
    if (!fits) return {};  // also NaN: every comparison above is false
    std::string out = packet_safe(callsign) + ">APZORV,TCPIP*:;" + aprs_object_name(frame) + "*" +
                      hhmmss + "h" + aprs_latitude(frame.lat) + "/" + aprs_longitude(frame.lon) +
                      "O" + aprs_course_speed(frame.heading, frame.vel_h) +
                      aprs_altitude(frame.alt);
    char buf[64];
    std::string comment;
    if (std::isfinite(frame.vel_v) && std::fabs(frame.vel_v) < 1000) {
        std::snprintf(buf, sizeof buf, "Clb=%.1fm/s", frame.vel_v);
        comment += buf;
    }
    double mhz = std::isfinite(frame.freq_mhz) ? frame.freq_mhz : channel_mhz;
    if (std::isfinite(mhz) && mhz > 0 && mhz < 100000) {
        std::snprintf(buf, sizeof buf, "%.3f MHz", mhz);
        comment += (comment.empty() ? "" : " ") + std::string(buf);
    }
    if (!frame.type.empty()) {
        comment += (comment.empty() ? "" : " ") + ("Type=" + packet_safe(frame.type).substr(0, 20));
    }
    if (std::isfinite(frame.temperature) && std::fabs(frame.temperature) < 1000) {
        std::snprintf(buf, sizeof buf, "t=%.1fC", frame.temperature);
        comment += (comment.empty() ? "" : " ") + std::string(buf);
    }
    if (!comment.empty()) out += " " + comment;
    return out + "\r\n";
}

}  // namespace upload

#include "upload/aprs_text.h"

#include <cmath>
#include <cstdio>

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

}  // namespace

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
    long knots = std::lround(std::fabs(speed_ms) * 3600.0 / 1852.0);
    if (knots > 999) knots = 999;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%03ld/%03ld", course, knots);
    return buf;
}

std::string aprs_altitude(double metres) {
    long feet = std::isfinite(metres) ? std::lround(metres / 0.3048) : 0;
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
    std::string name = packet_safe(frame.serial).substr(0, 9);
    name.resize(9, ' ');
    std::string out = packet_safe(callsign) + ">APZORV,TCPIP*:;" + name + "*" + hhmmss + "h" +
                      aprs_latitude(frame.lat) + "/" + aprs_longitude(frame.lon) + "O" +
                      aprs_course_speed(frame.heading, frame.vel_h) + aprs_altitude(frame.alt);
    char buf[64];
    std::string comment;
    if (std::isfinite(frame.vel_v) && std::fabs(frame.vel_v) < 1000) {
        std::snprintf(buf, sizeof buf, "Clb=%.1fm/s", frame.vel_v);
        comment += buf;
    }
    double mhz = std::isfinite(frame.freq_mhz) ? frame.freq_mhz : channel_mhz;
    if (std::isfinite(mhz) && mhz > 0 && mhz < 100000) {
        std::snprintf(buf, sizeof buf, "%.3fMHz", mhz);
        comment += (comment.empty() ? "" : " ") + std::string(buf);
    }
    if (!frame.type.empty()) {
        comment += (comment.empty() ? "" : " ") + ("Type=" + packet_safe(frame.type).substr(0, 20));
    }
    if (std::isfinite(frame.temperature) && std::fabs(frame.temperature) < 1000) {
        std::snprintf(buf, sizeof buf, "t=%.1fC", frame.temperature);
        comment += (comment.empty() ? "" : " ") + std::string(buf);
    }
    out += comment;
    return out + "\r\n";
}

}  // namespace upload

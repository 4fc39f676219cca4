#pragma once
// The texts of the APRS-IS connection: the passcode of a callsign, the login
// line and one object packet per sonde position.
#include <cstdint>
#include <string>

#include "framereader.h"

namespace upload {

// The passcode of a callsign: the callsign without its SSID, upper-cased,
// hashed in pairs of bytes from 0x73E2, the low 15 bits kept.
int aprs_passcode(const std::string& callsign);

// "user CALL pass CODE vers orva VERSION\r\n".
std::string aprs_login(const std::string& callsign, int passcode, const std::string& version);

// Latitude "DDMM.mmN" and longitude "DDDMM.mmE", minutes rounded to hundredths
// (a value that rounds to 60 minutes carries into the degrees).
std::string aprs_latitude(double lat);
std::string aprs_longitude(double lon);

// Course and speed "CCC/SSS": degrees 001 to 360 (north is 360), knots;
// "000/000" when either is unknown.
std::string aprs_course_speed(double heading_deg, double speed_ms);

// "/A=" and the altitude in feet: six digits, "-NNNNN" below zero.
std::string aprs_altitude(double metres);

// The object packet of one frame, ended by CR LF: the frame's serial (the
// object name, at most nine characters, padded with spaces) at the sonde's time
// `hhmmss`, position, course and speed, altitude and a comment with climb,
// frequency, type and temperature when known. Sonde text that is not a
// printable ASCII byte becomes "_", so that nothing a sonde sends can end the
// line or start another. The comment follows the altitude directly.
std::string aprs_object(const std::string& callsign, const TelemetryFrame& frame,
                        const std::string& hhmmss, double channel_mhz);

}  // namespace upload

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

// The object's name, so that every station names the sonde alike: RS41,
// RS92 and kinds the tracker does not know the frame's serial; DFM "D" and
// its digits; M10 and M20 the "ME" form; iMet the frame's serial; LMS6 "LMS6"
// and the last 5 hex digits of its number; iMS-100 "IMS" and the last (up to)
// 6; MRZ "MRZ" and the last 6 of its two groups read as one number; MTS01
// "MTS" and the last 6. Padded with spaces or cut to nine characters.
std::string aprs_object_name(const TelemetryFrame& frame);

// The object packet of one frame, ended by CR LF: its name at the sonde's time
// `hhmmss`, position, course and speed, altitude and, after a space, a comment
// with climb, frequency ("403.500 MHz"), type and temperature when known.
// Sonde text that is not a printable ASCII byte becomes "_", so that nothing a
// sonde sends can end the line or start another. Empty when the frame's
// numbers cannot be sent: a latitude beyond 90 degrees, a longitude beyond
// 180, a speed beyond 999 knots, an altitude beyond six digits of feet.
std::string aprs_object(const std::string& callsign, const TelemetryFrame& frame,
                        const std::string& hhmmss, double channel_mhz);

}  // namespace upload

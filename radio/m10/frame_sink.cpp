#include "radio/m10/frame_sink.h"

#include "radio/bits/datetime_text.h"
#include "radio/json_line.h"

namespace radio::meteomodem {

std::string json_line(const Telemetry& t, std::optional<double> freq_mhz,
                      std::optional<double> f_error_hz) {
    JsonLine j;
    j.text("type", t.type).text("serial", t.serial);
    if (t.frame) j.integer("frame", *t.frame);
    const UtcTime& u = t.time;
    j.text("datetime", datetime_text(u.year, u.month, u.day, u.hour, u.minute, u.second));
    j.number("lat", t.lat, 5).number("lon", t.lon, 5).number("alt", t.alt, 2);
    j.number("vel_h", t.vel_h, 2).number("heading", t.heading, 1).number("vel_v", t.vel_v, 2);
    if (t.sats) j.integer("sats", *t.sats);
    if (t.temp) j.number("temp", *t.temp, 1);
    if (freq_mhz) j.number("freq", *freq_mhz, 4);
    if (f_error_hz) j.number("f_error_hz", *f_error_hz, 0);
    return j.str();
}

}  // namespace radio::meteomodem

#include "radio/dfm/frame_sink.h"

#include "radio/bits/datetime_text.h"
#include "radio/json_line.h"

namespace radio::dfm {

std::string json_line(const Telemetry& t, std::optional<double> freq_mhz,
                      std::optional<double> f_error_hz) {
    JsonLine j;
    j.text("type", "DFM");
    if (t.subtype) j.text("subtype", *t.subtype);
    if (t.serial)
        j.text("serial", *t.serial);
    else
        j.null("serial");
    j.integer("frame", t.frame);
    j.text("datetime", datetime_text(t.year, t.month, t.day, t.hour, t.minute, t.second));
    j.number("lat", t.lat, 5).number("lon", t.lon, 5).number("alt", t.alt, 2);
    j.number("vel_h", t.vel_h, 2).number("heading", t.heading, 2).number("vel_v", t.vel_v, 2);
    j.integer("sats", t.sats);
    if (t.temp) j.number("temp", *t.temp, 1);
    if (freq_mhz) j.number("freq", *freq_mhz, 4);
    if (f_error_hz) j.number("f_error_hz", *f_error_hz, 0);
    j.integer("ecc_errors", t.corrected_bits);
    return j.str();
}

}  // namespace radio::dfm

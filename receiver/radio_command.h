#pragma once
// The pipeline of a channel that names its decoder: rtl_fm tunes the stick
// and hands its raw IQ to orva-decode, so that the frequency is written once.
#include <optional>
#include <string>

// The sonde kinds orva-decode knows ("rs41", "dfm", "m10", "m20", "auto").
bool is_decoder_kind(const std::string& kind);
// "rs41, dfm, m10, m20 or auto", for messages.
const char* decoder_kinds_text();

// A stick as rtl_fm and rtl_power take it with -d: its index, or its serial
// of letters, digits, "_", "." and "-" (not first). Nothing else reaches the
// shell, so the text needs no quoting.
bool is_device_name(const std::string& device);

// The frequencies an RTL-SDR tunes, in MHz.
constexpr double kLowestTunedMhz = 24;
constexpr double kHighestTunedMhz = 1766;

// "rtl_fm -d 0 -p 0 -M raw -s 48000 -f 403500000 - | orva-decode rs41 --iq
// -r 48000 -f 403.5 -". `correction_hz` moves the tuning by a stick's
// known frequency error; the decoder is still told the sonde's frequency.
std::string radio_command(const std::string& kind, const std::string& device, int ppm,
                          std::optional<double> gain_db, double mhz, int correction_hz = 0);

// The shortest decimal text of a frequency in MHz, to the hertz ("403.5").
std::string mhz_decimal(double mhz);

#pragma once
// The kinds of sonde the tracker knows, and the names every station gives the
// same sonde: the serial as printed on it, and the iMet name that stations
// agree on without hearing the sonde's serial.
#include <cstdint>
#include <optional>
#include <string>

#include "framereader.h"

namespace upload {

// The tracker's manufacturer and type for the type a decoder gave ("RS41-SGP",
// "DFM17", "M10", "IMET", ...), matched on its upper-cased start.
struct SondeKind {
    const char* prefix;         // "RS41", "DFM", "M10", ...
    const char* manufacturer;   // "Vaisala", "Graw", ...
    const char* type;           // the tracker's type name: "RS41", "LMS6-403", ...
    const char* serial_prefix;  // what decoders put before the printed serial, or ""
};
const SondeKind* sonde_kind(const std::string& decoder_type);

bool is_kind(const SondeKind& kind, const char* prefix);

// The serial as printed on the sonde, or nothing when it cannot be told:
// RS41 and RS92 as the frame has it; DFM the digits alone; M10 and M20 the
// decoder's own NNN-N-NNNNN text (with or without "M10-"/"M20-"), read from
// the line, since the frame's serial is a one-way form of it; LMS6, MRZ,
// iMS-100 and MTS01 without their type's prefix. Not for iMet (see below).
std::optional<std::string> printed_serial(const SondeKind& kind, const TelemetryFrame& frame);

// An M10 or M20 printed serial NNN-N-NNNNN in the "ME" form the station's
// frames carry for it; the text unchanged when it is not of that form.
std::string meteomodem_name(const SondeKind& kind, const std::string& printed);

// The decoder's own model name ("DFM17", "RS41-SGP"): its subtype, else its
// type, without a code before a colon ("0xD:DFM17"); empty when it gave none.
std::string decoder_model(const TelemetryFrame& frame);

// The iMet model: the decoder's, in the tracker's spelling ("iMet-1"), else
// "iMet-4".
std::string imet_model(const TelemetryFrame& frame);

// The name every station gives an iMet sonde: the last 8 hex digits, upper
// case, of the SHA-256 of its power-on time as "YYYY-MM-DDTHH:MM:SSZ" followed
// by the frequency rounded to 0.1 MHz as "%.3f MHz" and "SONDE". The power-on
// time is the frame's time less one second per frame counted (iMet-1 counts
// two a second). Nothing without a frame counter or a frequency.
std::optional<std::string> imet_serial(const TelemetryFrame& frame, std::int64_t frame_time_s,
                                       double mhz);

}  // namespace upload

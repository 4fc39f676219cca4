#pragma once

// Turns one line of radiosonde decoder output into a TelemetryFrame.
//
// Decoders print JSON objects, key and value text ("key: value", "key=value") or, for
// RS41 decoders, a header line "[frame] (serial)" followed by position text lines
// ("lat: .. lon: .. alt: .."). FrameReader reads every known key under all its aliases
// by searching the raw line; it never parses a grammar as a whole.
//
// All matching is done by hand-written scanners that run in time linear in the line
// length and use no recursion, so a line of any length or content is safe to parse.
// Bytes are classified as in the "C" locale: white space is one of " \t\n\v\f\r", a word
// character is one of A-Z, a-z, 0-9 and "_"; every byte from 0x80 up is neither.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// The record of one decoded frame. A number member holding NaN is absent, the two
// integer members use -1 for absent, and an empty text member is absent.
struct TelemetryFrame {
    std::string serial;        // in the form used for upload
    std::string type;          // radiosonde type or subtype
    std::string source_label;  // copied from the caller of parseLine
    double source_value = std::numeric_limits<double>::quiet_NaN();  // likewise
    double freq_mhz = std::numeric_limits<double>::quiet_NaN();
    double lat = std::numeric_limits<double>::quiet_NaN();
    double lon = std::numeric_limits<double>::quiet_NaN();
    double alt = std::numeric_limits<double>::quiet_NaN();
    double vel_h = std::numeric_limits<double>::quiet_NaN();
    double heading = std::numeric_limits<double>::quiet_NaN();
    double vel_v = std::numeric_limits<double>::quiet_NaN();
    double temperature = std::numeric_limits<double>::quiet_NaN();
    double humidity = std::numeric_limits<double>::quiet_NaN();
    double pressure = std::numeric_limits<double>::quiet_NaN();
    double battery = std::numeric_limits<double>::quiet_NaN();
    double burst_kill_timer = std::numeric_limits<double>::quiet_NaN();
    double kill_timer = std::numeric_limits<double>::quiet_NaN();
    std::string xdata;
    std::string xdata1;
    std::string xdata2;
    std::string xdata3;
    std::int32_t frame = -1;
    std::int32_t sats = -1;
    double aux_value = std::numeric_limits<double>::quiet_NaN();  // never set by parseLine
    std::int64_t received_at = 0;  // Unix time in seconds at which the line was parsed
    std::string time_hhmmss;       // HHMMSS derived from datetime, or empty
    std::string datetime;          // the decoder's date and time text
    std::string raw_line;          // the line the frame was built from
};

// Parses the lines of one decoder stream. A header line is remembered for the position
// lines that follow, so one object serves one stream and must not be used by two threads
// at the same time; separate objects may parse on separate threads.
class FrameReader {
  public:
    // Returns the frame the line describes, or nothing for a header line or a line
    // without a serial or without a complete position. A number too large or too small
    // for its conversion raises std::out_of_range, which is not caught here; a header
    // line with such a frame number leaves the remembered header unchanged.
    std::optional<TelemetryFrame> parseLine(const std::string& line, double source_value,
                                            const std::string& source_label);

    // Text value of `key`: first the quoted form "key" : "value" (the value ends at the
    // next double quote; backslashes have no special meaning), else the bare form
    // key: value (the key at the line start or after a byte that is not a word
    // character; the value is the run of letters, digits, "_", "." and "-" that follows).
    // The separator is ":" or "=" with optional white space around it; the leftmost
    // match of a form wins. A found empty quoted value is returned as an empty text.
    static std::optional<std::string> extractString(const std::string& line,
                                                    const std::string& key);

    // Numeric value of `key`, found like extractString but with an unquoted number
    // -?[0-9]+(.[0-9]+)? as the value in both forms, converted with std::stod (which
    // raises std::out_of_range for a value beyond the range of a double).
    //
    // Both lookups take the key literally, byte for byte; keys of letters, digits and
    // underscores are the ones decoders use.
    static std::optional<double> extractNumber(const std::string& line, const std::string& key);

  private:
    std::string header_serial;       // serial of the last header line; empty before the first
    std::string header_type;         // "RS41" once a header line was seen
    std::int32_t header_frame = -1;  // frame number of the last header line
};

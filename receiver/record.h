#pragma once
// What a frame becomes in the station's files: the per-sonde record, the
// file name a serial gets, and decoder text fit to quote in the station log.
#include <cstdint>
#include <string>

#include "framereader.h"

// Unix time as "YYYY-MM-DDTHH:MM:SSZ" (UTC).
std::string iso_time(std::int64_t unix_seconds);

// One record of the per-sonde log: a JSON object on one line, ended by a line
// feed. Members in this order, each only when the frame has it: serial,
// type, frame, datetime, lat, lon, alt, vel_h, vel_v, heading, temp,
// humidity, pressure, batt, sats, burst_kill_timer, kill_timer, xdata,
// xdata1, xdata2, xdata3, freq, channel, received_at. "datetime" is the
// decoder's time, or the time of reception when the decoder gives none;
// "freq" is the decoder's frequency, or `channel_mhz` when it gives none.
std::string sonde_record(const TelemetryFrame& frame, double channel_mhz);

// The file name of a serial's log inside logs/sondes: the serial with every
// byte outside A-Z a-z 0-9 "_" "." "-" replaced by "_", a leading "." too,
// cut to 64 bytes, followed by ".json". Never empty, never a path.
std::string sonde_file_name(const std::string& serial);

// Decoder output fit to be quoted in the station log: control bytes become
// "?", the text is cut to 200 bytes, and the phrase "decoder channel" is
// broken up, so that quoted output can never pass for a channel start or stop.
std::string log_quote(const std::string& text);

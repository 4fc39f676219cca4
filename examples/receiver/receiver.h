#pragma once
// The pieces of orva-receiver that do not touch processes: the channel
// option, the per-sonde record, the file name a serial gets and the station
// files' append rule.
#include <cstdint>
#include <optional>
#include <string>

#include "framereader.h"

// One decoder channel as given on the command line: "FREQ:COMMAND", the
// frequency in MHz, the command a /bin/sh command line.
struct ChannelConfig {
    double mhz = 0;
    std::string command;
};

// "403.5:rs41mod --json -" gives 403.5 and the command. Nothing when the
// frequency is not a positive decimal number or the command is empty.
std::optional<ChannelConfig> parse_channel(const std::string& arg);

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

// Appends `line` to the file with a single write on a descriptor opened
// O_APPEND, so that lines written by several writers never mix and a reader
// sees each line whole or not yet. Creates the file. False on failure, with
// errno set.
bool append_line(const std::string& path, const std::string& line);

// Decoder output fit to be quoted in the station log: control bytes become
// "?", the text is cut to 200 bytes, and the phrase "decoder channel" is
// broken up, so that quoted output can never pass for a channel start or stop.
std::string log_quote(const std::string& text);

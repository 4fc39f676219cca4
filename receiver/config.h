#pragma once
// The station's config.ini as the receiver reads it:
//
//   [station]    callsign, latitude, longitude, altitude_m, antenna
//   [channel.N]  one decoder channel, N = 1, 2, ...: frequency_mhz, and
//                either command (a /bin/sh command line) or decoder (a kind
//                orva-decode knows) with device, ppm and gain for rtl_fm;
//                optional enabled = false
//   [logs]       keep_days: per-sonde logs not written for longer are
//                removed (0, the default, keeps all)
//   [upload.tracker]  enabled, url, listener_url, interval_s: frames to the
//                public tracker (off unless enabled = true)
//   [upload.aprs]  enabled, server, passcode, interval_s: sonde positions as
//                APRS-IS objects (off unless enabled = true)
//   [scan]       the band scan (see scan/scan_config.h)
//   [web]        orva-web's; the receiver leaves it alone
//
// Any other section or key is a warning, never an error: the file is shared
// with other programs and may hold settings of a newer version. A value the
// receiver cannot use is an error, and so is a configuration without a
// channel to run and without a scan.
#include <optional>
#include <string>
#include <vector>

#include "receiver/scan/scan_config.h"

struct StationInfo {
    std::string callsign;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude_m;
    std::string antenna;
};

// One decoder channel: its frequency in MHz and the /bin/sh command line of
// its decoder. `name` is what the station log calls it ("1" for
// [channel.1]). A channel that names its decoder kind has its command built
// from the kind and the stick's settings (see radio_command.h).
struct ChannelConfig {
    std::string name;
    double mhz = 0;
    std::string command;
    std::string decoder;  // empty for a command of the owner's
    std::string device = "0";
    int ppm = 0;
    std::optional<double> gain_db;  // nothing: the stick's automatic gain
    int correction_hz = 0;          // the stick's frequency error the tuning allows for
};

// Uploads; an empty text takes the built-in default.
struct TrackerUploadConfig {
    bool enabled = false;
    std::string url;           // http:// or https://
    std::string listener_url;  // default: the url's host, path /listeners
    int interval_s = 15;
};

struct AprsUploadConfig {
    bool enabled = false;
    std::string server;  // host or host:port
    int passcode = -1;   // -1: computed from the callsign
    int interval_s = 30;
};

struct ReceiverConfig {
    StationInfo station;
    std::vector<ChannelConfig> channels;  // the enabled ones, by number
    int keep_days = 0;
    TrackerUploadConfig tracker;
    AprsUploadConfig aprs;
    ScanConfig scan;
};

struct ConfigReading {
    ReceiverConfig config;
    std::vector<std::string> warnings;  // one line each, for the station log
    std::string error;                  // empty when the configuration is usable
};

// Reads the text of a config.ini. With `file_channels` false the channels
// come from elsewhere (the command line): the file's [channel.N] sections are
// left unread and a configuration without channels is no error.
ConfigReading read_config(const std::string& text, bool file_channels = true);

// "403.5:rs41mod --json -" gives 403.5 and the command. Nothing when the
// frequency is not a positive decimal number or the command is empty.
std::optional<ChannelConfig> parse_channel(const std::string& arg);

// A positive decimal number: digits, optionally a point and more digits.
std::optional<double> parse_mhz(const std::string& text);

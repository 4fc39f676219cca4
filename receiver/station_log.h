#pragma once
// The station log, logs/orva.log: one line per event, each beginning with
// its UTC time. orva-web replays its "starting decoder channel N" and
// "stopping decoder channel N" lines into the list of running channels.
#include <string>

class StationLog {
  public:
    explicit StationLog(std::string path) : path_(std::move(path)) {}
    // Best effort: a line the log cannot take goes to standard error.
    void write(const std::string& message) const;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Text from outside (a decoder, a server) fit to go into the station log:
// control bytes become "?" and the phrase "decoder channel" is broken up, so
// that it can never pass for a channel start or stop.
std::string log_safe(const std::string& text);

// Problems that repeat (a decoder that keeps printing bad lines, a disk that
// stays full) are logged the first few times and then every 100th time.
bool worth_logging(long count);

#pragma once
// Sends one APRS object per sonde to an APRS-IS server in a thread of its own:
// the newest position of each sonde at most every interval. Positions are not
// queued across an outage; only the newest per sonde is worth sending. The
// connection is made again when it ends or the server is silent for 2 minutes,
// with a back-off of 5 s doubling to 5 minutes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "framereader.h"
#include "upload/status.h"

namespace upload {

struct AprsConfig {
    bool enabled = false;
    std::string server = "rotate.aprs2.net:14580";
    std::string callsign;
    int passcode = -1;  // -1: computed from the callsign
    int interval_s = 30;
    std::string software_version;
    // Fixed for the station; the tests shorten them.
    double silence_s = 120;
    double login_timeout_s = 30;
    double backoff_min_s = 5;
    double backoff_max_s = 300;
};

class AprsUploader {
  public:
    using Log = std::function<void(const std::string&)>;
    AprsUploader(AprsConfig config, Log log);
    ~AprsUploader();

    void start();
    void stop();

    // The newest position of a sonde; `hhmmss` its own time of day (UTC).
    void offer(const TelemetryFrame& frame, const std::string& hhmmss, double channel_mhz);
    TargetStatus status() const;

  private:
    struct Position {
        std::string packet;
        std::int64_t heard = 0;  // steady seconds
        std::int64_t sent = -1;  // steady seconds of the last packet sent, -1: none
        bool fresh = false;      // heard since the last packet
    };
    enum class End { lost, lost_after_login, refused };
    void run();
    int connect_server();  // a connected socket, or -1 with the error noted
    End session(int fd);   // until the connection ends or the station stops
    bool send_due(int fd);
    void note_error(const std::string& text);
    void set_state(const std::string& state, bool connected);
    bool wait_for(double seconds);

    AprsConfig config_;
    Log log_;
    std::atomic<bool> stopping_{false};
    std::mutex wait_mutex_;
    std::condition_variable wake_;
    std::thread thread_;

    mutable std::mutex mutex_;  // positions_ and status_
    std::map<std::string, Position> positions_;
    TargetStatus status_;
    std::int64_t last_logged_error_ = 0;
};

// "host:port", "host" (port 14580), "[v6]:port".
bool split_host_port(const std::string& server, std::string& host, std::string& port);

}  // namespace upload

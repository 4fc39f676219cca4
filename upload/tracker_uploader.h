#pragma once
// Sends the spool's frames to the public tracker in a thread of its own: a
// batch every interval, at most 1,000 frames a request, the backlog at once
// after an outage; and the station's own record at start and every 6 hours.
// The cursor moves past a batch only on a 2xx (sent, less the frames its
// answer lists as dropped) or a 4xx (refused: sending it again would be
// refused again); no answer, an unfollowed redirect, 408, 429 and 5xx are
// tried again with a back-off of 5 s doubling to 5 minutes, or later when the
// tracker's Retry-After says so. While DFM sondes are heard, batches go at
// most every 15 s: the tracker drops DFM batches of 10 frames or fewer.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "upload/http_put.h"
#include "upload/spool.h"
#include "upload/status.h"
#include "upload/tracker_frame.h"

namespace upload {

struct TrackerConfig {
    bool enabled = false;
    std::string url = "https://api.v2.sondehub.org/sondes/telemetry";
    std::string listener_url = "https://api.v2.sondehub.org/listeners";
    int interval_s = 15;
    // Fixed for the station; the tests shorten them.
    double timeout_s = 20;
    double backoff_min_s = 5;
    double backoff_max_s = 300;
    double listener_every_s = 6 * 3600;
    double dfm_interval_s = 15;
    double retry_after_max_s = 3600;  // a longer Retry-After is cut to this
    std::size_t max_batch = 1000;
};

// The station record's address on the host of a telemetry address:
// "https://host:8080/sondes/telemetry" gives "https://host:8080/listeners".
std::string listeners_address(const std::string& telemetry_url);

class TrackerUploader {
  public:
    using Log = std::function<void(const std::string&)>;
    TrackerUploader(TrackerConfig config, StationInfo station, Spool& spool, Log log);
    ~TrackerUploader();

    void start();
    void stop();  // ends a request in flight within about a second

    void count_skipped();  // a frame of a type the tracker does not know
    void note_dfm();       // a DFM frame was spooled
    TargetStatus status() const;

  private:
    void run();
    bool send_listener();
    // Sends batches until one is not full (true) or a batch must be tried
    // again later (false).
    bool send_backlog();
    void note_error(const std::string& text, bool log_it);
    bool wait_for(double seconds);      // false when stopping
    bool wait_syncing(double seconds);  // the spool reaches the disk every interval
    double interval() const;
    void count_answer(const HttpAnswer& a, std::size_t frames);

    TrackerConfig config_;
    StationInfo station_;
    Spool& spool_;
    Log log_;
    std::string user_agent_;
    std::atomic<bool> stopping_{false};
    std::mutex wait_mutex_;
    std::condition_variable wake_;
    std::thread thread_;

    mutable std::mutex status_mutex_;
    TargetStatus status_;
    std::int64_t last_logged_error_ = 0;
    double retry_after_ = -1;                 // the last temporary answer's, -1: none
    std::atomic<std::int64_t> last_dfm_{-1};  // steady seconds
};

}  // namespace upload

#pragma once
// The receiver's uploads: the tracker through the spool, APRS-IS objects, and
// data/uploads.json for the owner. offer() is all a decoder thread does: one
// append to the spool and an update of the newest APRS position, never a
// network wait.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framereader.h"
#include "upload/aprs_uploader.h"
#include "upload/spool.h"
#include "upload/tracker_uploader.h"

namespace upload {

struct UploadConfig {
    std::string station_dir;  // the spool goes to spool/tracker, the status to data/uploads.json
    StationInfo station;
    TrackerConfig tracker;
    AprsConfig aprs;
    Spool::Limits spool_limits;
    double status_every_s = 2;
};

class Uploads {
  public:
    using Log = std::function<void(const std::string&)>;
    // Throws std::runtime_error when the spool cannot be opened.
    Uploads(UploadConfig config, Log log);
    ~Uploads();

    void start();
    void stop();  // writes the status a last time

    // A decoded frame, heard at `received_us` (Unix microseconds) on a channel
    // of `channel_mhz`. Safe from several threads.
    void offer(const TelemetryFrame& frame, double channel_mhz, std::int64_t received_us);

  private:
    void write_status_loop();
    std::string status_text() const;

    UploadConfig config_;
    Log log_;
    std::unique_ptr<Spool> spool_;
    std::unique_ptr<TrackerUploader> tracker_;
    std::unique_ptr<AprsUploader> aprs_;
    std::atomic<bool> spool_failing_{false};
    // The spool's problem as last shown, and since when (status thread only).
    mutable std::string last_problem_;
    mutable std::int64_t problem_since_ = 0;

    std::mutex wait_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread status_thread_;
};

}  // namespace upload

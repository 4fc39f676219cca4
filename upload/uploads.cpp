#include "upload/uploads.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

#include "upload/status.h"

namespace upload {

Uploads::Uploads(UploadConfig config, Log log) : config_(std::move(config)), log_(std::move(log)) {
    if (config_.tracker.enabled) {
        ::mkdir((config_.station_dir + "/spool").c_str(), 0755);
        spool_ = std::make_unique<Spool>(config_.station_dir + "/spool/tracker",
                                         config_.spool_limits, log_);
        tracker_ =
            std::make_unique<TrackerUploader>(config_.tracker, config_.station, *spool_, log_);
    }
    if (config_.aprs.enabled) {
        config_.aprs.callsign = config_.station.callsign;
        config_.aprs.software_version = config_.station.software_version;
        aprs_ = std::make_unique<AprsUploader>(config_.aprs, log_);
    }
}

Uploads::~Uploads() {
    stop();
}

void Uploads::start() {
    if (tracker_) tracker_->start();
    if (aprs_) aprs_->start();
    status_thread_ = std::thread([this] { write_status_loop(); });
}

void Uploads::stop() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (tracker_) tracker_->stop();
    if (aprs_) aprs_->stop();
    if (status_thread_.joinable()) status_thread_.join();
    if (spool_) spool_->sync();
}

void Uploads::offer(const TelemetryFrame& frame, double channel_mhz, std::int64_t received_us) {
    if (tracker_) {
        Skip why = Skip::none;
        std::string record =
            tracker_frame_json(frame, channel_mhz, received_us, config_.station, why);
        if (why != Skip::none) {
            tracker_->count_skipped();
        } else if (!spool_->append(record)) {
            // One line when appending starts failing, one when it works again.
            if (!spool_failing_.exchange(true) && log_) {
                log_("tracker upload: " + spool_->problem() +
                     "; frames are not queued until it works again");
            }
        } else {
            const SondeKind* kind = sonde_kind(frame.type);
            if (kind && is_kind(*kind, "DFM")) tracker_->note_dfm();
            if (spool_failing_.exchange(false) && log_) {
                log_("tracker upload: the upload spool takes frames again");
            }
        }
    }
    if (aprs_) {
        std::string iso = sonde_time(frame, received_us).value_or("");
        std::string hhmmss;
        if (iso.size() >= 19) hhmmss = iso.substr(11, 2) + iso.substr(14, 2) + iso.substr(17, 2);
        if (hhmmss.empty()) {
            std::string now = iso_time_us(received_us);
            hhmmss = now.substr(11, 2) + now.substr(14, 2) + now.substr(17, 2);
        }
        aprs_->offer(frame, hhmmss, channel_mhz);
    }
}

std::string Uploads::status_text() const {
    std::vector<TargetStatus> targets;
    if (tracker_) {
        targets.push_back(tracker_->status());
        // A spool that takes no frames (or keeps no cursor) outweighs how
        // the sending goes: the owner must act on it.
        const std::string problem = spool_->problem();
        if (problem != last_problem_) {
            last_problem_ = problem;
            problem_since_ = static_cast<std::int64_t>(std::time(nullptr));
        }
        if (!problem.empty()) {
            TargetStatus& t = targets.back();
            t.state = spool_->disk_full() ? "disk full" : "error";
            t.last_error = error_text(problem);
            t.last_error_time = problem_since_;
        }
    } else {
        TargetStatus off;
        off.name = "tracker";
        targets.push_back(off);
    }
    if (aprs_) {
        targets.push_back(aprs_->status());
    } else {
        TargetStatus off;
        off.name = "aprs";
        off.has_connected = true;
        targets.push_back(off);
    }
    return uploads_json(targets);
}

void Uploads::write_status_loop() {
    std::string path = config_.station_dir + "/data/uploads.json";
    std::string written;
    for (;;) {
        std::string text = status_text();
        if (text != written && replace_file(path, text)) written = text;
        std::unique_lock<std::mutex> lock(wait_mutex_);
        if (stopping_) break;
        wake_.wait_for(lock, std::chrono::duration<double>(config_.status_every_s),
                       [this] { return stopping_; });
    }
    // The last state, after the uploaders have stopped.
    std::string text = status_text();
    if (text != written) replace_file(path, text);
}

}  // namespace upload

#include "upload/tracker_uploader.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "upload/tracker_answer.h"

namespace upload {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_s() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t steady_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch())
        .count();
}

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

constexpr std::int64_t kErrorLogEvery = 60;  // the station log hears of errors once a minute

std::string answer_text(const HttpAnswer& a) {
    if (a.status == 0) return a.error;
    std::string text = "HTTP " + std::to_string(a.status);
    if (!a.body.empty()) text += ": " + a.body;
    return text;
}

}  // namespace

std::string listeners_address(const std::string& telemetry_url) {
    std::size_t scheme = telemetry_url.find("://");
    std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t path = telemetry_url.find_first_of("/?#", host);
    return telemetry_url.substr(0, path) + "/listeners";
}

TrackerUploader::TrackerUploader(TrackerConfig config, StationInfo station, Spool& spool, Log log)
    : config_(std::move(config)),
      station_(std::move(station)),
      spool_(spool),
      log_(std::move(log)),
      user_agent_("orva-" + station_.software_version) {
    status_.name = "tracker";
    status_.enabled = true;
    status_.state = "ok";
}

TrackerUploader::~TrackerUploader() {
    stop();
}

void TrackerUploader::start() {
    http_global_init();
    thread_ = std::thread([this] { run(); });
}

void TrackerUploader::stop() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TrackerUploader::count_skipped() {
    std::lock_guard<std::mutex> lock(status_mutex_);
    ++status_.skipped;
}

void TrackerUploader::note_dfm() {
    last_dfm_ = steady_s();
}

double TrackerUploader::interval() const {
    double interval = config_.interval_s;
    std::int64_t dfm = last_dfm_;
    if (dfm >= 0 && steady_s() - dfm <= config_.dfm_interval_s + interval) {
        interval = std::max(interval, config_.dfm_interval_s);
    }
    return interval;
}

TargetStatus TrackerUploader::status() const {
    std::lock_guard<std::mutex> lock(status_mutex_);
    TargetStatus s = status_;
    s.queued = spool_.queued();
    return s;
}

bool TrackerUploader::wait_for(double seconds) {
    std::unique_lock<std::mutex> lock(wait_mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds),
                   [this] { return stopping_.load(); });
    return !stopping_;
}

void TrackerUploader::note_error(const std::string& text, bool log_it) {
    std::int64_t now = now_s();
    std::string shown = error_text(text);
    bool log_now = false;
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        status_.last_error = shown;
        status_.last_error_time = now;
        if (log_it && now - last_logged_error_ >= kErrorLogEvery) {
            last_logged_error_ = now;
            log_now = true;
        }
    }
    if (log_now && log_) log_("tracker upload: " + shown);
}

bool TrackerUploader::send_listener() {
    // Plain JSON: the tracker reads the station record's body as text.
    HttpAnswer a = http_put_json(config_.listener_url, listener_json(station_), Body::plain,
                                 user_agent_, static_cast<long>(config_.timeout_s), stopping_);
    if (a.status >= 200 && a.status < 300) return true;
    note_error("station record: " + answer_text(a), true);
    // A refusal is not tried again before the next period.
    return !is_temporary(a);
}

// A 2xx: sent, less the frames the answer lists as dropped; any other answer
// that is not temporary: the whole batch refused.
void TrackerUploader::count_answer(const HttpAnswer& a, std::size_t frames) {
    bool taken = a.status >= 200 && a.status < 300;
    Refusals dropped = taken ? refusals_in_answer(a.body, frames) : Refusals{frames, {}};
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        status_.refused += dropped.frames;
        status_.sent += frames - dropped.frames;
        if (dropped.frames < frames) status_.last_ok = now_s();
        status_.state = dropped.frames == frames ? "refused" : "ok";
    }
    if (!taken) {
        note_error(answer_text(a), true);
    } else if (dropped.frames > 0) {
        note_error(std::to_string(dropped.frames) + " of " + std::to_string(frames) +
                       " frames refused: " + dropped.reason,
                   true);
    } else if (a.status != 200) {
        note_error(answer_text(a), true);
    }
}

bool TrackerUploader::send_backlog() {
    while (!stopping_) {
        Spool::Batch batch = spool_.peek(config_.max_batch);
        if (batch.records.empty()) return true;
        std::string json = "[";
        for (std::size_t i = 0; i < batch.records.size(); ++i) {
            if (i) json += ',';
            json += batch.records[i];
        }
        json += ']';
        HttpAnswer a = http_put_json(config_.url, json, Body::gzip, user_agent_,
                                     static_cast<long>(config_.timeout_s), stopping_);
        if (is_temporary(a)) {
            note_error(answer_text(a), true);
            std::lock_guard<std::mutex> lock(status_mutex_);
            retry_after_ = a.retry_after_s;
            return false;
        }
        // Sent, or refused for good: either way the batch is done with. A
        // cursor that cannot be written leaves it to be sent again.
        if (!spool_.commit(batch.end)) {
            note_error("cannot write the upload spool's cursor", true);
            return false;
        }
        count_answer(a, batch.records.size());
        // Only a backlog goes on at once; frames that came in meanwhile wait
        // for the next interval, so that batches are not split into slivers.
        if (batch.records.size() < config_.max_batch) return true;
    }
    return false;
}

bool TrackerUploader::wait_syncing(double seconds) {
    bool go_on = true;
    for (double left = seconds; go_on && left > 0; left -= config_.interval_s) {
        go_on = wait_for(std::min(left, static_cast<double>(config_.interval_s)));
        spool_.sync();
    }
    return go_on;
}

void TrackerUploader::run() {
    double backoff = 0;
    Clock::time_point listener_sent{};
    bool listener_done = false;
    while (!stopping_) {
        if (!listener_done || since(listener_sent) >= config_.listener_every_s) {
            if (send_listener()) {
                listener_done = true;
                listener_sent = Clock::now();
            }
        }
        spool_.enforce_limits(now_s());
        spool_.sync();
        if (send_backlog()) {
            backoff = 0;
            if (!wait_syncing(interval())) break;
            continue;
        }
        if (stopping_) break;
        backoff =
            backoff == 0 ? config_.backoff_min_s : std::min(backoff * 2, config_.backoff_max_s);
        double wait = backoff;
        {
            std::lock_guard<std::mutex> lock(status_mutex_);
            status_.state = "retrying";
            // The tracker's own word on when to come back, within reason.
            if (retry_after_ >= 0)
                wait = std::max(wait, std::min(retry_after_, config_.retry_after_max_s));
            retry_after_ = -1;
        }
        // Frames keep coming during an outage: they reach the disk every
        // interval, not only before the next attempt.
        if (!wait_syncing(wait)) break;
    }
}

}  // namespace upload

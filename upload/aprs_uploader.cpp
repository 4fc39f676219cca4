#include "upload/aprs_uploader.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "upload/aprs_text.h"

namespace upload {
namespace {

std::int64_t steady_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wall_s() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

constexpr std::int64_t kForgetAfter = 3600;  // a sonde not heard for an hour is dropped

bool send_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool split_host_port(const std::string& server, std::string& host, std::string& port) {
    port = "14580";
    if (!server.empty() && server[0] == '[') {
        std::size_t close = server.find(']');
        if (close == std::string::npos) return false;
        host = server.substr(1, close - 1);
        if (close + 1 < server.size()) {
            if (server[close + 1] != ':') return false;
            port = server.substr(close + 2);
        }
    } else {
        std::size_t colon = server.rfind(':');
        host = server.substr(0, colon);
        if (colon != std::string::npos) port = server.substr(colon + 1);
    }
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(port) > 0 && std::stoi(port) < 65536;
}

AprsUploader::AprsUploader(AprsConfig config, Log log)
    : config_(std::move(config)), log_(std::move(log)) {
    if (config_.passcode < 0) config_.passcode = aprs_passcode(config_.callsign);
    status_.name = "aprs";
    status_.enabled = true;
    status_.state = "retrying";
    status_.has_connected = true;
}

AprsUploader::~AprsUploader() {
    stop();
}

void AprsUploader::start() {
    thread_ = std::thread([this] { run(); });
}

void AprsUploader::stop() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AprsUploader::offer(const TelemetryFrame& frame, const std::string& hhmmss,
                         double channel_mhz) {
    std::string packet = aprs_object(config_.callsign, frame, hhmmss, channel_mhz);
    if (packet.empty()) return;  // numbers a packet cannot carry: the last good one stays
    std::lock_guard<std::mutex> lock(mutex_);
    Position& p = positions_[frame.serial];
    p.packet = std::move(packet);
    p.heard = steady_s();
    p.fresh = true;
}

TargetStatus AprsUploader::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    TargetStatus s = status_;
    s.queued = 0;
    for (const auto& [serial, p] : positions_) s.queued += p.fresh;
    return s;
}

bool AprsUploader::wait_for(double seconds) {
    std::unique_lock<std::mutex> lock(wait_mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds),
                   [this] { return stopping_.load(); });
    return !stopping_;
}

void AprsUploader::note_error(const std::string& text) {
    std::int64_t now = wall_s();
    bool log_now = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.last_error = error_text(text);
        status_.last_error_time = now;
        if (now - last_logged_error_ >= 60) {
            last_logged_error_ = now;
            log_now = true;
        }
    }
    if (log_now && log_) log_("APRS-IS upload: " + error_text(text));
}

void AprsUploader::set_state(const std::string& state, bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.state = state;
    status_.connected = connected;
}

int AprsUploader::connect_server() {
    std::string host, port;
    if (!split_host_port(config_.server, host, port)) {
        note_error("server address does not read: " + config_.server);
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        note_error("cannot find " + host + ": " + gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    std::string why = "no address";
    for (addrinfo* ai = found; ai && fd < 0 && !stopping_; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
            continue;
        }
        // Up to 20 s, in steps that let a stop through.
        pollfd pfd{fd, POLLOUT, 0};
        int ready = 0;
        for (int step = 0; step < 40 && ready == 0 && !stopping_; ++step) {
            ready = ::poll(&pfd, 1, 500);
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            why = err ? std::strerror(err) : "connection timed out";
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) note_error("cannot connect to " + config_.server + ": " + why);
    return fd;
}

bool AprsUploader::send_due(int fd) {
    std::int64_t now = steady_s();
    std::string out;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = positions_.begin(); it != positions_.end();) {
            Position& p = it->second;
            if (now - p.heard > kForgetAfter) {
                it = positions_.erase(it);
                continue;
            }
            if (p.fresh && (p.sent < 0 || now - p.sent >= config_.interval_s)) {
                out += p.packet;
                p.fresh = false;
                p.sent = now;
                ++count;
            }
            ++it;
        }
    }
    if (out.empty()) return true;
    if (!send_all(fd, out)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    status_.sent += count;
    status_.last_ok = wall_s();
    return true;
}

AprsUploader::End AprsUploader::session(int fd) {
    std::string login = aprs_login(config_.callsign, config_.passcode, config_.software_version);
    if (!send_all(fd, login)) {
        note_error("connection lost while logging in");
        return End::lost;
    }
    double started = steady_now();
    double last_heard = started;
    bool verified = false;
    std::string pending;
    while (!stopping_) {
        if (verified && !send_due(fd)) {
            note_error("connection lost while sending");
            return End::lost_after_login;
        }
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, 500);
        double now = steady_now();
        if (ready == 1) {
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                note_error("the server closed the connection");
                return verified ? End::lost_after_login : End::lost;
            }
            if (n > 0) {
                last_heard = now;
                pending.append(buf, static_cast<std::size_t>(n));
                if (pending.size() > 65536) pending.erase(0, pending.size() - 4096);
            }
            std::size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // "# logresp CALL verified, server X": success; "unverified": the
                // passcode does not match, and nothing would be passed on.
                if (verified || line.rfind("# logresp", 0) != 0) continue;
                if (line.find(" unverified") != std::string::npos ||
                    line.find(" verified") == std::string::npos) {
                    note_error("login refused (check callsign and passcode): " + line);
                    return End::refused;
                }
                verified = true;
                set_state("ok", true);
                std::lock_guard<std::mutex> lock(mutex_);
                status_.last_ok = wall_s();
            }
        }
        if (!verified && now - started > config_.login_timeout_s) {
            note_error("no login answer from the server");
            return End::lost;
        }
        if (now - last_heard > config_.silence_s) {
            note_error("the server was silent for " +
                       std::to_string(static_cast<int>(config_.silence_s)) + " s");
            return verified ? End::lost_after_login : End::lost;
        }
    }
    return End::lost;
}

void AprsUploader::run() {
    double backoff = 0;
    while (!stopping_) {
        int fd = connect_server();
        End end = End::lost;
        if (fd >= 0) {
            end = session(fd);
            ::close(fd);
        }
        if (stopping_) break;
        set_state(end == End::refused ? "refused" : "retrying", false);
        if (end == End::refused) {
            backoff = config_.backoff_max_s;  // a wrong passcode stays wrong
        } else if (end == End::lost_after_login || backoff == 0) {
            backoff = config_.backoff_min_s;
        } else {
            backoff = std::min(backoff * 2, config_.backoff_max_s);
        }
        if (!wait_for(backoff)) break;
    }
    set_state("off", false);
}

}  // namespace upload

#include "upload/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace upload {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;  // a longer line is skipped as damage

bool parse_segment_name(const char* name, std::uint64_t& number) {
    std::size_t len = std::strlen(name);
    if (len != 18 || std::strcmp(name + 12, ".spool") != 0) return false;
    number = 0;
    for (int i = 0; i < 12; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t now_s() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

Spool::Spool(std::string dir, Limits limits, Log log)
    : dir_(std::move(dir)), limits_(limits), log_(std::move(log)) {
    if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + dir_ + ": " + std::strerror(errno));
    }
    DIR* d = ::opendir(dir_.c_str());
    if (!d) throw std::runtime_error("cannot read " + dir_ + ": " + std::strerror(errno));
    while (dirent* e = ::readdir(d)) {
        std::uint64_t number = 0;
        if (!parse_segment_name(e->d_name, number)) continue;
        struct stat st {};
        if (::stat(segment_path(number).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        segments_[number] = Segment{static_cast<std::uint64_t>(st.st_size), st.st_mtime};
        total_bytes_ += static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(d);
    // Left by a crash between writing and renaming a cursor.
    ::unlink((dir_ + "/cursor.new").c_str());
    load_cursor();
    for (const auto& [number, seg] : segments_) {
        if (number < cursor_.segment) continue;
        queued_ += count_records(number, number == cursor_.segment ? cursor_.offset : 0);
    }
}

Spool::~Spool() {
    if (active_fd_ >= 0) {
        ::fdatasync(active_fd_);
        ::close(active_fd_);
    }
}

std::string Spool::segment_path(std::uint64_t number) const {
    char name[32];
    std::snprintf(name, sizeof name, "/%012" PRIu64 ".spool", number);
    return dir_ + name;
}

void Spool::load_cursor() {
    cursor_ = Position{segments_.empty() ? 0 : segments_.begin()->first, 0};
    FILE* f = std::fopen((dir_ + "/cursor").c_str(), "r");
    if (!f) return;
    std::uint64_t segment = 0, offset = 0;
    // A cursor that does not read leaves the whole spool to be sent again:
    // duplicates rather than losses.
    if (std::fscanf(f, "%" SCNu64 " %" SCNu64, &segment, &offset) == 2) {
        cursor_ = Position{segment, offset};
    }
    std::fclose(f);
    auto it = segments_.find(cursor_.segment);
    if (it == segments_.end() || cursor_.offset > it->second.size) {
        auto next = segments_.lower_bound(cursor_.segment + (it == segments_.end() ? 0 : 1));
        cursor_ = Position{next == segments_.end() ? cursor_.segment : next->first, 0};
    }
}

std::uint64_t Spool::count_records(std::uint64_t number, std::uint64_t from) const {
    int fd = ::open(segment_path(number).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::uint64_t count = 0;
    char buf[kReadChunk];
    off_t pos = static_cast<off_t>(from);
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, pos);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) count += buf[i] == '\n';
        pos += n;
    }
    ::close(fd);
    return count;
}

bool Spool::write_cursor(const Position& pos) {
    std::string tmp = dir_ + "/cursor.new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char text[64];
    int len =
        std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 "\n", pos.segment, pos.offset);
    bool ok = write_all(fd, text, static_cast<std::size_t>(len)) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), (dir_ + "/cursor").c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool Spool::open_new_segment() {
    if (active_fd_ >= 0) {
        ::fdatasync(active_fd_);
        ::close(active_fd_);
        active_fd_ = -1;
    }
    // Above every segment, and never below the cursor, which may name a
    // segment not yet made.
    std::uint64_t number = segments_.empty() ? 1 : segments_.rbegin()->first + 1;
    if (number < cursor_.segment) number = cursor_.segment;
    int fd = ::open(segment_path(number).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    active_fd_ = fd;
    active_ = number;
    active_opened_ = now_s();
    segments_[number] = Segment{0, active_opened_};
    return true;
}

bool Spool::append(const std::string& record) {
    std::string line = record;
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_fd_ < 0 || segments_[active_].size >= limits_.segment_bytes ||
        now_s() - active_opened_ >= limits_.segment_age_s) {
        if (!open_new_segment()) return false;
    }
    Segment& seg = segments_[active_];
    if (!write_all(active_fd_, line.data(), line.size())) {
        // Cut a partial record off again, so the next one starts on its own line.
        if (::ftruncate(active_fd_, static_cast<off_t>(seg.size)) != 0) {
            open_new_segment();
        }
        return false;
    }
    seg.size += line.size();
    seg.mtime = now_s();
    total_bytes_ += line.size();
    ++queued_;
    return true;
}

Spool::Batch Spool::peek(std::size_t max_records) {
    std::lock_guard<std::mutex> lock(mutex_);
    Batch batch;
    Position pos = cursor_;
    auto it = segments_.lower_bound(pos.segment);
    if (it != segments_.end() && it->first != pos.segment) pos = Position{it->first, 0};
    std::string pending;
    while (it != segments_.end() && batch.records.size() < max_records) {
        int fd = ::open(segment_path(it->first).c_str(), O_RDONLY | O_CLOEXEC);
        bool segment_done = true;
        if (fd >= 0) {
            std::string buf(kReadChunk, '\0');
            std::uint64_t read_at = pos.offset;
            pending.clear();
            while (batch.records.size() < max_records) {
                ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(read_at));
                if (n <= 0) break;
                read_at += static_cast<std::uint64_t>(n);
                std::size_t start = 0;
                for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                    if (buf[i] != '\n') continue;
                    pending.append(buf, start, i - start);
                    start = i + 1;
                    pos.offset += pending.size() + 1;
                    if (!pending.empty() && pending.size() <= kMaxRecordBytes) {
                        batch.records.push_back(pending);
                    }
                    pending.clear();
                    if (batch.records.size() >= max_records) break;
                }
                if (batch.records.size() >= max_records) {
                    segment_done = false;
                    break;
                }
                pending.append(buf, start, static_cast<std::size_t>(n) - start);
            }
            ::close(fd);
        }
        if (!segment_done) break;
        // The end of a segment: the active one is still being written; a
        // record without its line end in an older one was torn by a crash.
        if (it->first == active_) break;
        ++it;
        if (it == segments_.end()) break;
        pos = Position{it->first, 0};
    }
    batch.end = pos;
    return batch;
}

bool Spool::commit(const Position& end) {
    if (!write_cursor(end)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t delivered = 0;
    for (auto it = segments_.lower_bound(cursor_.segment);
         it != segments_.end() && it->first <= end.segment; ++it) {
        std::uint64_t from = it->first == cursor_.segment ? cursor_.offset : 0;
        if (it->first < end.segment) {
            delivered += count_records(it->first, from);
        } else if (end.offset > from) {
            // Lines in [from, end.offset) of the segment.
            int fd = ::open(segment_path(it->first).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                std::string buf(end.offset - from, '\0');
                ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(from));
                for (ssize_t i = 0; i < n; ++i) delivered += buf[i] == '\n';
                ::close(fd);
            }
        }
    }
    cursor_ = end;
    queued_ = delivered > queued_ ? 0 : queued_ - delivered;
    // Segments wholly delivered go.
    while (!segments_.empty() && segments_.begin()->first < cursor_.segment &&
           segments_.begin()->first != active_) {
        total_bytes_ -= segments_.begin()->second.size;
        ::unlink(segment_path(segments_.begin()->first).c_str());
        segments_.erase(segments_.begin());
    }
    return true;
}

void Spool::sync() {
    // Flushed through a copy of the descriptor, outside the lock: a slow disk
    // (an SD card can take seconds) must not hold up the appends.
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_fd_ >= 0) fd = ::fcntl(active_fd_, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) return;
    ::fdatasync(fd);
    ::close(fd);
}

std::uint64_t Spool::drop_oldest_locked() {
    auto oldest = segments_.begin();
    std::uint64_t number = oldest->first;
    std::uint64_t lost = 0;
    if (number >= cursor_.segment) {
        lost = count_records(number, number == cursor_.segment ? cursor_.offset : 0);
    }
    total_bytes_ -= oldest->second.size;
    ::unlink(segment_path(number).c_str());
    segments_.erase(oldest);
    queued_ = lost > queued_ ? 0 : queued_ - lost;
    if (cursor_.segment <= number) {
        Position next{segments_.empty() ? number + 1 : segments_.begin()->first, 0};
        cursor_ = next;
        write_cursor(next);
    }
    return lost;
}

void Spool::enforce_limits(std::int64_t now) {
    std::uint64_t lost = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (segments_.size() > 1 && segments_.begin()->first != active_ &&
               (total_bytes_ > limits_.max_bytes ||
                segments_.begin()->second.mtime < now - limits_.max_age_s)) {
            lost += drop_oldest_locked();
        }
    }
    if (lost > 0 && log_) {
        log_("upload spool full: dropped the oldest " + std::to_string(lost) +
             " frames not yet sent (the spool keeps at most " +
             std::to_string(limits_.max_bytes / (1024 * 1024)) + " MB and " +
             std::to_string(limits_.max_age_s / 86400) + " days)");
    }
}

std::uint64_t Spool::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
}

std::uint64_t Spool::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_bytes_;
}

}  // namespace upload

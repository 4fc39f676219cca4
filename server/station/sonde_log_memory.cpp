#include "station/sonde_log_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "station/file_times.h"

// Only settled readings are remembered: their change time was clearly older
// than the reading, so any later change shows in it.
bool unchanged(const RememberedLog& log, const struct stat& st) {
    return log.device == st.st_dev && log.inode == st.st_ino && log.size == st.st_size &&
           same_time(log.modified, st.st_mtim) && same_time(log.changed, st.st_ctim);
}

// The file's birth time, or zero where the file system keeps none.
timespec birth_time(int fd) {
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return timespec{};
    timespec t{};
    t.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
    t.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
    return t;
}

namespace {

// The bytes [from, from + n); empty when they cannot be read.
std::string bytes_at(int fd, off_t from, std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, bytes.data() + got, n - got, from + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::string();
        got += static_cast<std::size_t>(r);
    }
    return bytes;
}

// The first and the last up to kEdgeBytes of [0, end).
std::size_t edge_length(off_t end) {
    return static_cast<std::size_t>(
        std::min<off_t>(end, static_cast<off_t>(RememberedLog::kEdgeBytes)));
}

}  // namespace

EdgeDigest first_bytes(int fd, off_t end) {
    return edge_digest(bytes_at(fd, 0, edge_length(end)));
}
EdgeDigest last_bytes(int fd, off_t end) {
    const std::size_t n = edge_length(end);
    return edge_digest(bytes_at(fd, end - static_cast<off_t>(n), n));
}

// The same file, only longer: what was read before is still there.
bool only_grew(const RememberedLog& log, int fd, const struct stat& st, const timespec& born) {
    const off_t end = log.reading.resume_at;
    return log.device == st.st_dev && log.inode == st.st_ino && same_time(log.born, born) &&
           st.st_size > log.size && st.st_size >= end && last_bytes(fd, end) == log.last_bytes &&
           first_bytes(fd, end) == log.first_bytes;
}

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

}  // namespace

std::shared_ptr<const RememberedLog> SondeLogMemory::find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = logs_.find(name);
    return it == logs_.end() ? nullptr : it->second;
}

void SondeLogMemory::update(Readings read, std::vector<std::string> listed, bool drop_unlisted) {
    std::sort(listed.begin(), listed.end());
    std::lock_guard<std::mutex> lock(mutex_);
    if (drop_unlisted) {
        drop_unlisted_logs(logs_, listed);
    }
    for (auto& [name, log] : read) logs_[std::move(name)] = std::move(log);
}

void SondeLogMemory::forget_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.clear();
}

std::size_t SondeLogMemory::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_.size();
}

SondeLogMemory::Counts SondeLogMemory::counts() const {
    Counts c;
    c.unchanged = unchanged_.load(std::memory_order_relaxed);
    c.grown = grown_.load(std::memory_order_relaxed);
    c.whole = whole_.load(std::memory_order_relaxed);
    return c;
}

std::optional<SondeRecords> RememberingReader::records(int dir_fd, const char* name,
                                                       const struct stat& st) {
    const std::shared_ptr<const RememberedLog> known = memory_.find(name);
    if (known && unchanged(*known, st)) {
        memory_.count_unchanged();
        listed_.emplace_back(name);
        return known->reading.records;
    }

    // Non-blocking and checked again once open: something swapped in for
    // the file meanwhile (a FIFO) must not hold the request.
    const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    FdCloser closer{fd};
    const timespec began = read_moment();
    struct stat ost;
    if (fstat(fd, &ost) != 0 || !S_ISREG(ost.st_mode)) return std::nullopt;

    if (!scanner_) scanner_.emplace();
    const timespec born = birth_time(fd);
    auto log = std::make_shared<RememberedLog>();
    if (known && only_grew(*known, fd, ost, born)) {
        memory_.count_grown();
        log->reading = scanner_->read(fd, known->reading.resume_at, known->reading.finished);
    } else {
        memory_.count_whole();
        log->reading = scanner_->read(fd, 0, SondeRecords{});
    }
    log->device = ost.st_dev;
    log->inode = ost.st_ino;
    log->size = ost.st_size;
    log->modified = ost.st_mtim;
    log->changed = ost.st_ctim;
    log->born = born;
    log->first_bytes = first_bytes(fd, log->reading.resume_at);
    log->last_bytes = last_bytes(fd, log->reading.resume_at);
    struct stat after;
    const bool settled = fstat(fd, &after) == 0 && reading_settled(ost, began, after);

    listed_.emplace_back(name);
    SondeRecords records = log->reading.records;
    // A reading cut short by an error, or one that did not settle, is not
    // remembered: the next request reads again. What the memory held before
    // stays; it was settled, and still serves a log that only grew.
    if (log->reading.complete && settled) read_.emplace_back(name, std::move(log));
    return records;
}

void RememberingReader::finish(bool listing_complete) {
    memory_.update(std::move(read_), std::move(listed_), listing_complete);
    read_.clear();
    listed_.clear();
}

std::shared_ptr<SondeLogMemory> new_sonde_log_memory() {
    return std::make_shared<SondeLogMemory>();
}

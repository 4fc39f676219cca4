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

#include "upload/json_check.h"

namespace upload {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;  // a longer line is skipped as damage
// Segment names have 12 digits: a number above this could be written but
// never found again.
constexpr std::uint64_t kMaxSegment = 999999999999ull;

// A decimal number of at most `max_digits` digits, nothing else.
bool parse_decimal(const std::string& text, std::size_t max_digits, std::uint64_t& out) {
    if (text.empty() || text.size() > max_digits) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The cursor file's text, "SEGMENT OFFSET\n", read strictly.
bool parse_cursor(const std::string& text, std::uint64_t& segment, std::uint64_t& offset) {
    const std::size_t space = text.find(' ');
    if (space == std::string::npos || text.empty() || text.back() != '\n') return false;
    return parse_decimal(text.substr(0, space), 12, segment) &&
           parse_decimal(text.substr(space + 1, text.size() - space - 2), 18, offset);
}

bool is_disk_full(int err) {
    return err == ENOSPC || err == EDQUOT;
}

bool worth_logging(long count) {
    return count <= 5 || count % 100 == 0;
}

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
    const std::uint64_t oldest = segments_.empty() ? 0 : segments_.begin()->first;
    cursor_ = Position{oldest, 0};
    int fd = ::open((dir_ + "/cursor").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    const std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::uint64_t segment = 0, offset = 0;
    // A cursor past the segment after the newest was never written by a
    // commit: damage, like one that does not read.
    const bool sound = parse_cursor(text, segment, offset) &&
                       (segments_.empty() || segment <= segments_.rbegin()->first + 1);
    if (!sound) {
        // Duplicates rather than losses: the whole spool is sent again.
        if (log_)
            log_("upload spool: the cursor in " + dir_ +
                 " is damaged; sending again from the oldest segment present");
        return;
    }
    cursor_ = Position{segment, offset};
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

void Spool::save_cursor() {
    Position pos;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pos = cursor_;
    }
    errno = 0;
    const bool saved = write_cursor(pos);
    const int err = errno;
    std::lock_guard<std::mutex> lock(mutex_);
    cursor_unsaved_ = !saved;
    cursor_errno_ = saved ? 0 : (err ? err : EIO);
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
    if (number > kMaxSegment) {
        errno = EOVERFLOW;
        return false;
    }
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
        if (!open_new_segment()) {
            append_errno_ = errno ? errno : EIO;
            return false;
        }
    }
    Segment& seg = segments_[active_];
    if (!write_all(active_fd_, line.data(), line.size())) {
        append_errno_ = errno ? errno : EIO;
        // Cut a partial record off again, so the next one starts on its own line.
        if (::ftruncate(active_fd_, static_cast<off_t>(seg.size)) != 0) {
            open_new_segment();
        }
        return false;
    }
    append_errno_ = 0;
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
                    take_record(pending, it->first, pos.offset, batch);
                    pos.offset += pending.size() + 1;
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

// One line of a segment, read back at `offset`. NUL bytes are what a power cut
// leaves over data that never reached the disk: what follows the last of
// them may still be a whole record.
void Spool::take_record(const std::string& line, std::uint64_t segment, std::uint64_t offset,
                        Batch& batch) {
    if (line.empty()) return;
    const std::size_t nul = line.rfind('\0');
    const std::size_t from = nul == std::string::npos ? 0 : nul + 1;
    const std::string_view record = std::string_view(line).substr(from);
    const bool whole = record.size() <= kMaxRecordBytes && is_json_object(record);
    if (whole) batch.records.emplace_back(record);
    if (whole && from == 0) return;
    if (worth_logging(++damaged_) && log_)
        log_("upload spool: a damaged record skipped (" + segment_path(segment) + ", byte " +
             std::to_string(offset) + "; " + std::to_string(damaged_) + " so far)");
}

bool Spool::commit(const Position& end) {
    if (!advance_cursor(end)) return false;
    save_cursor();
    return true;
}

bool Spool::advance_cursor(const Position& end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (end.segment < cursor_.segment ||
        (end.segment == cursor_.segment && end.offset < cursor_.offset))
        return false;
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
    // Segments wholly delivered go before the cursor is written: on a full
    // disk they make the room the cursor and new records need.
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
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    bool unsaved = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unsaved = cursor_unsaved_;
    }
    if (unsaved) save_cursor();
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
        cursor_ = Position{segments_.empty() ? number + 1 : segments_.begin()->first, 0};
        cursor_unsaved_ = true;
    }
    return lost;
}

void Spool::enforce_limits(std::int64_t now) {
    std::uint64_t lost = 0;
    bool unsaved = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (segments_.size() > 1 && segments_.begin()->first != active_ &&
               (total_bytes_ > limits_.max_bytes ||
                segments_.begin()->second.mtime < now - limits_.max_age_s)) {
            lost += drop_oldest_locked();
        }
        unsaved = cursor_unsaved_;
    }
    if (unsaved) save_cursor();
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

std::string Spool::problem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (append_errno_)
        return std::string("cannot append to the upload spool: ") + std::strerror(append_errno_);
    if (cursor_errno_)
        return std::string("cannot write the upload spool's cursor: ") +
               std::strerror(cursor_errno_);
    return "";
}

bool Spool::disk_full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return is_disk_full(append_errno_) || is_disk_full(cursor_errno_);
}

}  // namespace upload

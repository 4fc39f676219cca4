#include "receiver/append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace {

// `readable` for a look at the file's last byte.
int open_for_append(const std::string& path, bool readable = false) {
    const int access = readable ? O_RDWR : O_WRONLY;
    return open(path.c_str(), access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

// The whole of `size` bytes in one write. A write that stops short is tried
// on for the rest, which learns why it stopped (ENOSPC, EFBIG) or, rarely,
// finishes the line; on failure whatever did get written is cut off again.
// The records of other writers that append to the same file at the same time
// are whole lines after ours, never inside it.
bool write_whole(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    off_t begin = -1;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n > 0) {
            if (begin < 0 && static_cast<std::size_t>(n) < size) {
                // With O_APPEND the offset now stands at the end of what was
                // just written: the line began n bytes before it.
                const off_t end = lseek(fd, 0, SEEK_CUR);
                begin = end < 0 ? -1 : end - n;
            }
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int saved = n < 0 ? errno : ENOSPC;
        if (begin >= 0) {
            // Best effort: on a full disk shrinking a file always works.
            while (ftruncate(fd, begin) != 0 && errno == EINTR) {
            }
        }
        errno = saved;
        return false;
    }
    return true;
}

// Whether the file's last byte is anything but a line feed.
bool ends_in_torn_line(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return false;
    char last = '\n';
    return pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// A lock on the whole log shared by the receivers that append to it: each
// line goes under a shared lock, the look at a log's end before a run's
// first line under an exclusive one. A line being written grows the file a
// page at a time, so a look at the end meanwhile would find a torn line
// where there is none. Best effort: where the file system has no such
// locks, the lines are written without.
class LogLock {
  public:
    LogLock(int fd, int how) : fd_(fd) {
        int r;
        do {
            r = flock(fd, how);
        } while (r != 0 && errno == EINTR);
        locked_ = r == 0;
    }
    // Keeps the errno of a failed write.
    ~LogLock() {
        const int saved = errno;
        if (locked_) flock(fd_, LOCK_UN);
        errno = saved;
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

  private:
    int fd_;
    bool locked_;
};

bool close_keeping_errno(int fd, bool ok) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

}  // namespace

bool append_line(const std::string& path, const std::string& line) {
    const int fd = open_for_append(path);
    if (fd < 0) return false;
    return close_keeping_errno(fd, write_whole(fd, line.data(), line.size()));
}

RecordFiles::RecordFiles(std::size_t max_open, std::time_t reopen_seconds)
    : max_open_(max_open > 0 ? max_open : 1), reopen_seconds_(reopen_seconds) {}

RecordFiles::~RecordFiles() {
    for (const auto& entry : open_) close(entry.second.fd);
}

// The open descriptor of the log, opened (again) when needed; -1 with errno
// set when it cannot be opened.
int RecordFiles::descriptor(const std::string& path, bool first, std::time_t now) {
    auto it = open_.find(path);
    if (it != open_.end()) {
        struct stat st {};
        const bool stale = now - it->second.opened >= reopen_seconds_ ||
                           fstat(it->second.fd, &st) != 0 || st.st_nlink == 0;
        if (!stale) {
            it->second.last_use = ++uses_;
            return it->second.fd;
        }
        close(it->second.fd);
        open_.erase(it);
    }
    if (open_.size() >= max_open_) close_least_used();
    const int fd = open_for_append(path, first);
    if (fd >= 0) open_.emplace(path, OpenFile{fd, now, ++uses_});
    return fd;
}

void RecordFiles::close_least_used() {
    auto oldest = open_.begin();
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (it->second.last_use < oldest->second.last_use) oldest = it;
    if (oldest == open_.end()) return;
    close(oldest->second.fd);
    open_.erase(oldest);
}

bool RecordFiles::append(const std::string& path, const std::string& record) {
    const bool first = checked_.find(path) == checked_.end();
    const int fd = descriptor(path, first, std::time(nullptr));
    if (fd < 0) return false;
    bool ok;
    {
        const LogLock lock(fd, first ? LOCK_EX : LOCK_SH);
        if (first && ends_in_torn_line(fd)) {
            const std::string own_line = "\n" + record;
            ok = write_whole(fd, own_line.data(), own_line.size());
        } else {
            ok = write_whole(fd, record.data(), record.size());
        }
    }
    if (ok && first) checked_.insert(path);
    return ok;
}

/*
 * Cuts a descriptor's bytes into lines: next() looks for a line feed in the buffer and calls
 * refill() when that is used up. A line within one buffer is given as a view into it, one that
 * crosses reads is collected in spill_. Both get overwritten, so save_held() copies a held line
 * out first.
 */
#include "flight/log/log_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// A size of zero becomes one: a read of no bytes would look like the end of the file.
LogLines::LogLines(int fd, std::size_t buffer_bytes, std::uint64_t max_bytes)
    : fd_(fd),
      size_(std::max<std::size_t>(buffer_bytes, 1)),
      left_(max_bytes),
      buf_(new char[size_]) {}

void LogLines::save_held() {
    if (held_.data() == held_copy_.data()) return;  // saved already
    held_copy_.assign(held_);
    held_ = held_copy_;
}

bool LogLines::refill() {
    if (eof_ || left_ == 0) return false;
    save_held();
    ssize_t n;
    do {
        n = read(fd_, buf_.get(), static_cast<std::size_t>(std::min<std::uint64_t>(size_, left_)));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    read_ += len_;
    left_ -= len_;
    return true;
}

bool LogLines::next(std::string_view& line, bool& is_record) {
    // A held line that lies in spill_ would be lost to the clear below.
    if (held_.data() == spill_.data()) save_held();
    spill_.clear();
    bool spanning = false;
    is_record = false;
    for (;;) {
        if (pos_ == len_ && !refill()) {
            if (!spanning) return false;
            finished_ = false;
            line = spill_;  // a last line without a line feed
            return true;
        }
        const char* p = buf_.get() + pos_;
        const std::size_t n = len_ - pos_;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        const std::size_t seg = nl ? static_cast<std::size_t>(nl - p) : n;
        // A record's "{" is nearly always its first byte.
        is_record = is_record || (seg > 0 && (*p == '{' || std::memchr(p, '{', seg) != nullptr));
        pos_ += nl ? seg + 1 : seg;
        finished_ = nl != nullptr;
        if (nl && !spanning) {
            line = std::string_view(p, std::min(seg, kLookupBytes));
            return true;
        }
        // With 65000 bytes collected, at most 536 more are kept; the rest is passed over, though
        // still searched for a "{".
        spill_.append(p, std::min(seg, kLookupBytes - std::min(kLookupBytes, spill_.size())));
        spanning = true;
        if (nl) {
            line = spill_;
            return true;
        }
    }
}

#include "station/sonde_records.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "station/json_text.h"

namespace {

bool has_brace(const char* p, std::size_t n) {
    return n > 0 && std::memchr(p, '{', n) != nullptr;
}

// Reads [offset, offset + n) into p; the number of bytes got.
std::size_t pread_full(int fd, char* p, std::size_t n, off_t offset) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return got;
}

// Forward reading: lines from a given offset, then a plain count of the
// records left, from the same buffer. It keeps where the last line feed it
// passed ends, so that a grown log can be read on from there.
class ForwardLines {
  public:
    ForwardLines(int fd, off_t from, char* buf, std::size_t size, std::string& spill)
        : fd_(fd), buf_(buf), size_(size), spill_(spill), base_(from), finished_end_(from) {}

    // The next line, cut to kLookupBytes, whether the whole line holds a "{"
    // and whether a line feed ends it. False at the end of the file. The view
    // lives until the next call.
    bool next(std::string_view& line, bool& brace, bool& ended) {
        spill_.clear();
        bool spanning = false;
        brace = false;
        ended = true;
        for (;;) {
            if (pos_ == len_ && !refill()) {
                if (!spanning) return false;
                line = spill_;  // a last line without a line feed
                ended = false;
                return true;
            }
            const char* p = buf_ + pos_;
            const std::size_t n = len_ - pos_;
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
            const std::size_t seg = nl ? static_cast<std::size_t>(nl - p) : n;
            brace = brace || has_brace(p, seg);
            pos_ += nl ? seg + 1 : seg;
            if (nl) finished_end_ = offset();
            if (nl && !spanning) {
                line = std::string_view(p, std::min(seg, SondeRecordScanner::kLookupBytes));
                return true;
            }
            const std::size_t room = SondeRecordScanner::kLookupBytes - spill_.size();
            spill_.append(p, std::min(seg, room));
            spanning = true;
            if (nl) {
                line = spill_;
                return true;
            }
        }
    }

    // Counts the records of the lines ended by a line feed from here to the
    // end of the file without looking into them: find a "{", count its line,
    // skip to the line's end. Whether an unfinished last line holds a "{"
    // is told by unfinished_record().
    std::int64_t count_records_to_end() {
        std::int64_t count = 0;
        bool in_counted_line = false;
        while (!eof_) {
            const char* p = buf_ + pos_;
            const char* const end = buf_ + len_;
            if (const void* nl = memrchr(p, '\n', static_cast<std::size_t>(end - p)))
                finished_end_ = base_ + (static_cast<const char*>(nl) - buf_) + 1;
            while (p < end) {
                if (in_counted_line) {
                    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                    if (nl == nullptr) break;
                    p = static_cast<const char*>(nl) + 1;
                    in_counted_line = false;
                }
                const void* brace = std::memchr(p, '{', static_cast<std::size_t>(end - p));
                if (brace == nullptr) break;
                ++count;
                in_counted_line = true;
                p = static_cast<const char*>(brace) + 1;
            }
            pos_ = len_;
            refill();
        }
        // A counted line that no line feed ended is the unfinished last one.
        if (in_counted_line) {
            --count;
            unfinished_record_ = true;
        }
        return count;
    }

    off_t offset() const { return base_ + static_cast<off_t>(pos_); }
    // Just after the last line feed passed (or where the reading started).
    off_t finished_end() const { return finished_end_; }
    bool unfinished_record() const { return unfinished_record_; }
    bool failed() const { return failed_; }
    // The bytes of the last read, which end at the end of what was read.
    off_t buffer_start() const { return base_; }
    std::size_t buffer_length() const { return len_; }

  private:
    // The next piece of the file. At the end the last piece stays in the
    // buffer, for the backward reading to start from.
    bool refill() {
        if (eof_) return false;
        ssize_t n;
        do {
            n = pread(fd_, buf_, size_, base_ + static_cast<off_t>(len_));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            eof_ = true;
            failed_ = n < 0;
            return false;
        }
        base_ += static_cast<off_t>(len_);
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
    }

    int fd_;
    char* buf_;
    std::size_t size_;
    std::string& spill_;
    off_t base_;  // file offset of buf_[0]
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    off_t finished_end_;
    bool unfinished_record_ = false;
    bool eof_ = false;
    bool failed_ = false;
};

// Backward reading of the lines of [lo, hi), the last first. Keeps one piece
// of the file [cs_, ce_) at data_; starts with what the forward reading left
// in the buffer, so a file whose last record has both values costs no read.
class BackwardLines {
  public:
    BackwardLines(int fd, char* buf, std::size_t size, std::string& spill, off_t lo,
                  off_t piece_start, std::size_t piece_length)
        : fd_(fd), buf_(buf), size_(size), spill_(spill), lo_(lo) {
        const off_t piece_end = piece_start + static_cast<off_t>(piece_length);
        cs_ = std::max(piece_start, lo);
        ce_ = std::max(cs_, piece_end);
        data_ = buf_ + (cs_ - piece_start);
    }

    // Calls take(line, brace) for each line from the one that ends at hi
    // backwards, until it returns false, the lines run out or a read fails.
    template <typename Take>
    void each_line_from(off_t hi, Take take) {
        if (hi <= lo_ || !cover(hi)) return;
        // A line feed that ends the text ends its last line; it does not
        // begin an empty one.
        off_t end = data_[hi - 1 - cs_] == '\n' ? hi - 1 : hi;
        for (;;) {
            off_t start;
            std::string_view line;
            bool brace;
            if (!line_start(end, start) || !line_at(start, end, line, brace)) return;
            if (!take(line, brace) || start == lo_) return;
            end = start - 1;  // the line feed before this line
        }
    }

  private:
    // Makes the piece hold the byte before e.
    bool cover(off_t e) {
        if (e > cs_ && e <= ce_) return true;
        const off_t s = std::max(lo_, e - static_cast<off_t>(size_));
        const std::size_t n = static_cast<std::size_t>(e - s);
        if (pread_full(fd_, buf_, n, s) != n) return false;
        cs_ = s;
        ce_ = e;
        data_ = buf_;
        return true;
    }

    void forget_piece() { ce_ = cs_; }

    // Just after the last line feed before `end`, or lo_.
    bool line_start(off_t end, off_t& start) {
        for (off_t e = end; e > lo_;) {
            if (!cover(e)) return false;
            const void* nl = memrchr(data_, '\n', static_cast<std::size_t>(e - cs_));
            if (nl != nullptr) {
                start = cs_ + (static_cast<const char*>(nl) - data_) + 1;
                return true;
            }
            e = cs_;
        }
        start = lo_;
        return true;
    }

    bool line_at(off_t start, off_t end, std::string_view& line, bool& brace) {
        const std::size_t length = static_cast<std::size_t>(end - start);
        if (start >= cs_ && end <= ce_) {
            const char* p = data_ + (start - cs_);
            brace = has_brace(p, length);
            line = std::string_view(p, std::min(length, SondeRecordScanner::kLookupBytes));
            return true;
        }
        // Longer than the piece: its head is read again, the rest only searched.
        const std::size_t head = std::min(length, SondeRecordScanner::kLookupBytes);
        spill_.resize(head);
        if (pread_full(fd_, spill_.data(), head, start) != head) return false;
        brace = has_brace(spill_.data(), head);
        for (off_t p = start + static_cast<off_t>(head); !brace && p < end;) {
            forget_piece();
            const std::size_t n = std::min(size_, static_cast<std::size_t>(end - p));
            if (pread_full(fd_, buf_, n, p) != n) return false;
            brace = has_brace(buf_, n);
            p += static_cast<off_t>(n);
        }
        line = spill_;
        return true;
    }

    int fd_;
    char* buf_;
    std::size_t size_;
    std::string& spill_;
    off_t lo_;
    off_t cs_ = 0;
    off_t ce_ = 0;
    const char* data_ = nullptr;
};

}  // namespace

std::optional<double> record_altitude(std::string_view line) {
    if (auto alt = extract_json_number(line, "alt")) return alt;
    return extract_json_number(line, "altitude");
}

std::optional<std::string> record_time(std::string_view line) {
    if (auto t = extract_json_string(line, "datetime")) return t;
    return extract_json_string(line, "time");
}

void take_record_type(std::string_view line, std::string& type) {
    if (auto sub = extract_json_string(line, "subtype")) {
        type = std::move(*sub);
    } else if (auto t = extract_json_string(line, "type")) {
        type = std::move(*t);
    }
}

SondeRecordScanner::SondeRecordScanner(std::size_t buffer_bytes)
    : size_(std::max<std::size_t>(buffer_bytes, 1)), buf_(new char[size_]) {}

void add_record(SondeRecords& r, std::string_view line) {
    ++r.frames;
    if (r.type.empty()) take_record_type(line, r.type);
    const auto alt = record_altitude(line);
    auto time = record_time(line);
    if (r.frames == 1) {
        if (alt) r.first_altitude = *alt;
        if (time) r.first_time = *time;
    }
    if (alt) r.last_altitude = *alt;
    if (time) r.last_time = std::move(*time);
}

SondeRecords SondeRecordScanner::scan(int fd) {
    return read(fd, 0, SondeRecords{}).records;
}

SondeLogReading SondeRecordScanner::read(int fd, off_t from, const SondeRecords& before) {
    SondeLogReading out;
    SondeRecords& r = out.finished;
    r = before;
    ForwardLines forward(fd, from, buf_.get(), size_, line_);

    // The head: the first record, then the records up to the first that
    // names a type, are looked up one by one. An unfinished last line met
    // here is kept for the end.
    off_t after_first = from;
    bool unfinished_record = false;
    std::string_view line;
    bool brace;
    bool ended;
    while ((r.frames == 0 || r.type.empty()) && forward.next(line, brace, ended)) {
        if (!ended) {
            if (brace) tail_.assign(line);
            unfinished_record = brace;
            break;
        }
        if (!brace) continue;
        ++r.frames;
        if (r.type.empty()) take_record_type(line, r.type);
        if (r.frames == 1) {
            if (auto alt = record_altitude(line)) r.first_altitude = r.last_altitude = *alt;
            if (auto t = record_time(line)) r.first_time = r.last_time = *t;
            after_first = forward.offset();
        }
    }

    // The body is only counted.
    r.frames += forward.count_records_to_end();
    const off_t finished_end = forward.finished_end();

    // The tail: the last finished records after the first that carry an
    // altitude and a time, read backwards. Without one, the value before
    // them (or none) stands.
    if (r.frames > before.frames) {
        bool need_altitude = true;
        bool need_time = true;
        BackwardLines backward(fd, buf_.get(), size_, line_, after_first, forward.buffer_start(),
                               forward.buffer_length());
        backward.each_line_from(finished_end, [&](std::string_view rec, bool is_record) {
            if (!is_record) return true;
            if (need_altitude) {
                if (auto alt = record_altitude(rec)) {
                    r.last_altitude = *alt;
                    need_altitude = false;
                }
            }
            if (need_time) {
                if (auto t = record_time(rec)) {
                    r.last_time = std::move(*t);
                    need_time = false;
                }
            }
            return need_altitude || need_time;
        });
    }

    out.records = r;
    out.resume_at = finished_end;
    out.complete = !forward.failed();
    if (forward.unfinished_record()) {
        const std::size_t head = static_cast<std::size_t>(std::min<off_t>(
            forward.offset() - finished_end, static_cast<off_t>(SondeRecordScanner::kLookupBytes)));
        tail_.resize(head);
        unfinished_record = pread_full(fd, tail_.data(), head, finished_end) == head;
        out.complete = out.complete && unfinished_record;
    }
    if (unfinished_record) add_record(out.records, tail_);
    return out;
}

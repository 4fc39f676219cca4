#pragma once
// The lines of a per-sonde log read from a descriptor with one fixed buffer,
// split at line feeds (a carriage return stays part of its line; a last line
// without a line feed still counts).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class LogLines {
  public:
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    // What the lookups see of a line, as in the radiosonde summary.
    static constexpr std::size_t kLookupBytes = 64 * 1024;

    // Reads at most max_bytes from fd: a log that grows meanwhile is read as
    // far as it was when a reading began.
    explicit LogLines(int fd, std::size_t buffer_bytes = kBufferBytes,
                      std::uint64_t max_bytes = UINT64_MAX);

    // The next line cut to kLookupBytes, and whether the whole line holds a
    // "{" (a record). False at the end of the file or on a read error. The
    // view lives until the next call.
    bool next(std::string_view& line, bool& is_record);

    // Keeps a line given by next() beyond the next call, until another is
    // held: copied only when the buffer is about to be read over, which is
    // once per buffer instead of once per line.
    void hold(std::string_view line) { held_ = line; }
    std::string_view held() const { return held_; }

    // Bytes from where the reading began to the end of the last line given,
    // its line feed included; and whether it had one (a last line without
    // may still be being written).
    std::uint64_t line_end() const { return read_ - (len_ - pos_); }
    bool line_finished() const { return finished_; }
    // Whether a read failed before the end of the file.
    bool failed() const { return failed_; }

  private:
    bool refill();
    // Copies the held line out of the buffer and the spill.
    void save_held();

    int fd_;
    std::size_t size_;
    std::uint64_t left_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool finished_ = false;
    bool failed_ = false;
    std::uint64_t read_ = 0;  // bytes read from the descriptor
    std::string spill_;       // the head of a line that spans two reads
    std::string_view held_;
    std::string held_copy_;
};

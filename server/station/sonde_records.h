#pragma once
// What the radiosonde summary takes from one per-sonde log: a record is a line
// (split at line feeds) holding an opening brace.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

struct SondeRecords {
    std::int64_t frames = 0;  // lines holding "{"
    std::string type;         // "subtype", else "type", of the first record giving a non-empty one
    std::string first_time;   // "datetime", else "time", of the first record
    std::string last_time;    // ... of the last record that has one
    double first_altitude = std::numeric_limits<double>::quiet_NaN();  // "alt", else "altitude"
    double last_altitude = std::numeric_limits<double>::quiet_NaN();
};

// The lookups of one record line, shared by both readers below.
std::optional<double> record_altitude(std::string_view line);
std::optional<std::string> record_time(std::string_view line);
// Sets `type` from the record when it gives one ("subtype" wins even when empty).
void take_record_type(std::string_view line, std::string& type);
// Adds one record line after the ones `r` already holds.
void add_record(SondeRecords& r, std::string_view line);

// One reading of a log from some offset to its end. A last line without a
// line feed may still be being written: it counts in `records`, but a later
// reading of the grown log starts again at its beginning, from `finished`.
struct SondeLogReading {
    SondeRecords records;   // every line read, an unfinished last one too
    SondeRecords finished;  // the lines ended by a line feed
    off_t resume_at = 0;    // just after the last line feed read
    bool complete = true;   // false when a read failed before the end
};

// Reads a per-sonde log from an open descriptor (at its start) with one fixed
// buffer. Every line is counted, but only the records that can matter are
// looked up: the first record, the records up to the first that names a type,
// and, read backwards from the end, the last records that carry an altitude
// and a time. Memory: the buffer and at most one record prefix of
// kLookupBytes, whatever the file holds.
class SondeRecordScanner {
  public:
    static constexpr std::size_t kDefaultBufferBytes = 256 * 1024;
    // The lookups see the first 64 KiB of a record; a longer line is still
    // counted, and its members further on are not seen.
    static constexpr std::size_t kLookupBytes = 64 * 1024;

    explicit SondeRecordScanner(std::size_t buffer_bytes = kDefaultBufferBytes);
    // The whole log.
    SondeRecords scan(int fd);
    // The lines from `from` (the start of a line) to the end, after the
    // records `before` of the lines ahead of it.
    SondeLogReading read(int fd, off_t from, const SondeRecords& before);

  private:
    std::size_t size_;
    std::unique_ptr<char[]> buf_;
    std::string line_;  // a record that spans two reads, or a re-read one
    std::string tail_;  // the head of an unfinished last line
};

// The same summary with every lookup on every record line, one line in memory
// at a time: the reference the scanner must match byte for byte (tests and
// benchmarks; not used by the server).
SondeRecords scan_sonde_records_literal(int fd);

#pragma once
// A queue on disk that loses nothing: records (one line of text each) are
// appended to segment files in a directory of their own, and a cursor file
// says how far the records were delivered. The cursor is only ever replaced
// whole (written to a new file, flushed to the disk, renamed over the old), so
// after a crash, a SIGKILL or a power cut the queue resumes where the last
// delivery was confirmed and at most the batch in flight is sent again.
//
// Layout: NNNNNNNNNNNN.spool segments, numbered upwards; a new segment is begun
// at every start (so a record torn by a power cut never merges with the next)
// and whenever the current one is large or old. "cursor" holds the segment
// number and byte offset of the first record not yet delivered.
//
// Damage is survived rather than trusted: a cursor that does not read as two
// numbers naming a possible place starts the spool again at its oldest
// segment (duplicates rather than losses), and a record that is not one JSON
// object when it is read back is skipped with a line in the log. On a full
// disk the cursor is kept in memory (delivery goes on forward and delivered
// segments are freed) and written once there is room again.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace upload {

class Spool {
  public:
    struct Limits {
        std::uint64_t max_bytes = 200ull * 1024 * 1024;
        std::int64_t max_age_s = 14 * 86400;
        std::uint64_t segment_bytes = 4ull * 1024 * 1024;
        std::int64_t segment_age_s = 3600;
    };
    struct Position {
        std::uint64_t segment = 0;
        std::uint64_t offset = 0;
    };
    struct Batch {
        std::vector<std::string> records;
        Position end;  // where the cursor goes once the batch is delivered
    };
    using Log = std::function<void(const std::string&)>;

    // Opens (creating) the spool in `dir`. Throws std::runtime_error when the
    // directory cannot be made or read.
    Spool(std::string dir, Limits limits, Log log);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends one record (a line without its line end) with a single write.
    // Safe from several threads. False when the write failed (problem() says
    // why).
    bool append(const std::string& record);

    // peek, commit and enforce_limits belong to one thread, the sender's.

    // Up to `max_records` undelivered records from the cursor on, oldest
    // first; damaged records are left out (and logged).
    Batch peek(std::size_t max_records);

    // Moves the cursor past a delivered batch, deletes the segments wholly
    // before it, then writes the cursor file. A cursor the disk does not take
    // now is kept in memory and written by a later commit or sync. False
    // only for an `end` before the cursor (a batch delivered already).
    bool commit(const Position& end);

    // Flushes appended records to the disk, and a cursor kept in memory.
    void sync();

    // Drops the oldest segments beyond the size or age limit, with one line in
    // the log for each drop that lost undelivered records. `now` in Unix seconds.
    void enforce_limits(std::int64_t now);

    std::uint64_t queued() const;
    std::uint64_t bytes() const;

    // Why appending or writing the cursor fails now, with the system's own
    // words ("cannot append to the upload spool: Permission denied"), or ""
    // while both work.
    std::string problem() const;
    // Whether that failure is a full disk (or quota).
    bool disk_full() const;

  private:
    struct Segment {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
    };
    std::string segment_path(std::uint64_t number) const;
    void load_cursor();
    bool write_cursor(const Position& pos);
    bool advance_cursor(const Position& end);  // commit() in memory
    void save_cursor();                        // writes cursor_, or keeps it marked unsaved
    void take_record(const std::string& line, std::uint64_t segment, std::uint64_t offset,
                     Batch& batch);
    bool open_new_segment();
    std::uint64_t count_records(std::uint64_t number, std::uint64_t from) const;
    std::uint64_t drop_oldest_locked();  // the undelivered records lost

    std::string dir_;
    Limits limits_;
    Log log_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Segment> segments_;
    Position cursor_;
    int active_fd_ = -1;
    std::uint64_t active_ = 0;
    std::int64_t active_opened_ = 0;
    std::uint64_t queued_ = 0;
    std::uint64_t total_bytes_ = 0;
    bool cursor_unsaved_ = false;
    int append_errno_ = 0;  // of the last append, 0 when it worked
    int cursor_errno_ = 0;  // of the last cursor write
    long damaged_ = 0;      // records skipped as damaged
};

}  // namespace upload

#pragma once
// How the receiver appends to the station's files.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>

// Appends `line` to the file with a single write on a descriptor opened
// O_APPEND, so that lines written by several writers never mix and a reader
// sees each line whole or not yet. Creates the file. When the write stops
// short (a full disk, a file-size limit) the bytes it did write are cut off
// again, so that no half line stays behind. False on failure, with errno set.
bool append_line(const std::string& path, const std::string& line);

// The per-sonde logs. A log that ends in a torn line (the station lost power
// in the middle of a write) gets its first record of this run on a line of
// its own: a line feed goes first, in the same write.
//
// The logs of the sondes heard lately stay open, so that a record costs one
// write: at most `max_open` of them, the one unused longest closed first. A
// log is opened again when it was removed (or renamed away) meanwhile, and
// at the latest `reopen_seconds` after it was opened, so that a log moved
// aside and replaced is followed too.
class RecordFiles {
  public:
    explicit RecordFiles(std::size_t max_open = 16, std::time_t reopen_seconds = 10);
    ~RecordFiles();
    RecordFiles(const RecordFiles&) = delete;
    RecordFiles& operator=(const RecordFiles&) = delete;

    // False on failure, with errno set; no part of the record stays behind.
    bool append(const std::string& path, const std::string& record);

  private:
    struct OpenFile {
        int fd;
        std::time_t opened;
        std::uint64_t last_use;
    };
    int descriptor(const std::string& path, bool first, std::time_t now);
    void close_least_used();

    std::size_t max_open_;
    std::time_t reopen_seconds_;
    std::uint64_t uses_ = 0;
    std::unordered_map<std::string, OpenFile> open_;
    // The files whose last byte was found to be a line feed, or that this
    // run has appended to: they need no look at their end any more.
    std::unordered_set<std::string> checked_;
};

#pragma once
// What the radiosonde summary remembers of each per-sonde log between
// requests, so that bytes that cannot have changed are not read again. Every
// request still lists the directory and queries every log afresh; only the
// reading is skipped:
//  - same device, inode, size, modification and change time -> not read;
//  - same file, larger size -> read on from the start of the last line that
//    was not finished. The same file: device, inode and birth time (an inode
//    number is reused for a new file once the old one is deleted), and the
//    first and the last bytes read before that line still the same (a log
//    cut short and written again past its old size, a first record repaired
//    in place before the log grew on). Between its first and last KiB a log
//    is taken to change only by appending;
//  - anything else -> read whole again.
// Only a reading that settled is kept (file_times.h): one that a write may
// have overlapped, or whose change time is not clearly older than the moment
// it began, is answered but not remembered, and the next request reads the
// log again. Were it kept, a write landing between the reading and the
// taking of its last bytes would leave old records beside new last bytes,
// and every later append would be read on from them.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "station/edge_digest.h"
#include "station/sonde_records.h"

// One log as a settled reading found it: its status just before the reading.
struct RememberedLog {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    timespec born{};  // zero where the file system keeps no birth time
    SondeLogReading reading;
    EdgeDigest first_bytes;  // of up to kEdgeBytes from the start, before reading.resume_at
    EdgeDigest last_bytes;   // of up to kEdgeBytes ending at reading.resume_at

    static constexpr std::size_t kEdgeBytes = 1024;
};

// The checks every memory of the per-sonde logs makes (the overview's and the
// coverage's keep their own readings with the same stamp). Whether `log`
// is as it was when read, from the status `st` just taken:
bool unchanged(const RememberedLog& log, const struct stat& st);
// Whether the open log is `log`'s file, only longer: what was read before is
// still there. `st` is its status, `born` its birth time.
bool only_grew(const RememberedLog& log, int fd, const struct stat& st, const timespec& born);
// The file's birth time, or zero where the file system keeps none.
timespec birth_time(int fd);
// The digests of the first and the last up to kEdgeBytes of the open log's
// [0, end); of no bytes when they cannot be read.
EdgeDigest first_bytes(int fd, off_t end);
EdgeDigest last_bytes(int fd, off_t end);

// Drops every log of a memory's map whose name is not in `listed` (sorted):
// the memory stays bounded by the directory.
template <class Logs>
void drop_unlisted_logs(Logs& logs, const std::vector<std::string>& listed) {
    for (auto it = logs.begin(); it != logs.end();) {
        if (std::binary_search(listed.begin(), listed.end(), it->first))
            ++it;
        else
            it = logs.erase(it);
    }
}

// The memory of one sondes directory, shared by every request (and every
// connection thread) of the process. Bounded by the directory: each request
// drops the logs it did not find.
class SondeLogMemory {
  public:
    // How often a log was answered from memory, read on from where it was
    // left, or read whole (tests and benchmarks look at these).
    struct Counts {
        std::uint64_t unchanged = 0;
        std::uint64_t grown = 0;
        std::uint64_t whole = 0;
    };

    std::shared_ptr<const RememberedLog> find(const std::string& name) const;
    using Readings = std::vector<std::pair<std::string, std::shared_ptr<const RememberedLog>>>;
    // Keeps what one request read; with drop_unlisted, drops every log the
    // request did not list.
    void update(Readings read, std::vector<std::string> listed, bool drop_unlisted);
    void forget_all();
    std::size_t size() const;

    void count_unchanged() { unchanged_.fetch_add(1, std::memory_order_relaxed); }
    void count_grown() { grown_.fetch_add(1, std::memory_order_relaxed); }
    void count_whole() { whole_.fetch_add(1, std::memory_order_relaxed); }
    Counts counts() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const RememberedLog>> logs_;
    std::atomic<std::uint64_t> unchanged_{0};
    std::atomic<std::uint64_t> grown_{0};
    std::atomic<std::uint64_t> whole_{0};
};

// One request's pass over the logs: answers each from memory where it can,
// reads the rest, and hands what it read to the memory at the end. The
// reading happens outside the memory's lock.
class RememberingReader {
  public:
    explicit RememberingReader(SondeLogMemory& memory) : memory_(memory) {}

    // The records of the regular file `name` in dir_fd, whose status `st`
    // was just taken; none when it cannot be opened.
    std::optional<SondeRecords> records(int dir_fd, const char* name, const struct stat& st);
    // Hands what was read to the memory; `listing_complete` is false when
    // the walk ended early, and then no log is dropped.
    void finish(bool listing_complete);

  private:
    std::shared_ptr<const RememberedLog> read_log(int fd, const RememberedLog* known);

    SondeLogMemory& memory_;
    std::optional<SondeRecordScanner> scanner_;  // made when a first log needs reading
    SondeLogMemory::Readings read_;
    std::vector<std::string> listed_;
};

// A memory for a station, made once at start-up and shared by every copy of
// its App.
std::shared_ptr<SondeLogMemory> new_sonde_log_memory();

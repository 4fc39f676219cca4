#pragma once
// A memory of what an answer gathers from each per-sonde log beyond the
// summary (the overview's tracks, the coverage's farthest points), kept with
// the same stamp and decided by the same checks as the summary's memory: an
// unchanged log is not read, a grown one is read on from the start of its
// last unfinished line with what was gathered before it, anything else is
// read whole. A log changed within the timestamp tick it was read in is read
// again until its times are clearly older than the reading.
//
// What is gathered depends on a key (the answer's parameters): a request
// with another key starts the memory afresh, and a request never mixes
// what it reads into a memory that meanwhile took another key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "station/file_times.h"
#include "station/sonde_log_memory.h"

// What one reading of a log from some offset to its end gathered.
template <class State>
struct LogGathering {
    State finished;                  // the lines ended by a line feed
    std::optional<State> with_tail;  // and an unfinished last line, when there is one
    off_t resume_at = 0;             // just after the last line feed read
    bool complete = true;            // false when a read failed before the end

    const State& answer() const { return with_tail ? *with_tail : finished; }
};

template <class State>
class LogStateMemory {
  public:
    struct Entry {
        RememberedLog stamp;  // its reading holds only resume_at
        LogGathering<State> gathered;
    };
    using Readings = std::vector<std::pair<std::string, std::shared_ptr<const Entry>>>;

    std::shared_ptr<const Entry> find(const std::string& key, const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (key != key_) return nullptr;
        const auto it = logs_.find(name);
        return it == logs_.end() ? nullptr : it->second;
    }

    // Keeps what one request read under `key`; with drop_unlisted, drops
    // every log not in `listed` (sorted).
    void update(const std::string& key, Readings read, const std::vector<std::string>& listed,
                bool drop_unlisted) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (key != key_) {
            logs_.clear();
            key_ = key;
        }
        if (drop_unlisted) {
            drop_unlisted_logs(logs_, listed);
        }
        for (auto& [name, log] : read) logs_[std::move(name)] = std::move(log);
    }

    void forget_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        logs_.clear();
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_.size();
    }

    SondeLogMemory::Counts counts() const {
        SondeLogMemory::Counts c;
        c.unchanged = unchanged_.load(std::memory_order_relaxed);
        c.grown = grown_.load(std::memory_order_relaxed);
        c.whole = whole_.load(std::memory_order_relaxed);
        return c;
    }
    void count_unchanged() { unchanged_.fetch_add(1, std::memory_order_relaxed); }
    void count_grown() { grown_.fetch_add(1, std::memory_order_relaxed); }
    void count_whole() { whole_.fetch_add(1, std::memory_order_relaxed); }

  private:
    mutable std::mutex mutex_;
    std::string key_;
    std::unordered_map<std::string, std::shared_ptr<const Entry>> logs_;
    std::atomic<std::uint64_t> unchanged_{0};
    std::atomic<std::uint64_t> grown_{0};
    std::atomic<std::uint64_t> whole_{0};
};

// One request's pass over the logs: answers each from memory where it can,
// reads the rest outside the memory's lock, and hands what it read to the
// memory at the end.
template <class State>
class LogStateReader {
  public:
    using Entry = typename LogStateMemory<State>::Entry;
    // The most threads one request reads logs with (its own included).
    static constexpr std::size_t kMostReaders = 4;
    // Reads the open log from `from` (the start of a line) to its end, after
    // `before`, what the lines ahead of `from` gathered.
    using Reader = std::function<LogGathering<State>(int fd, off_t from, const State& before)>;

    LogStateReader(LogStateMemory<State>& memory, std::string key, Reader read, State empty)
        : memory_(memory), key_(std::move(key)), read_(std::move(read)), empty_(std::move(empty)) {}

    // What was gathered from the regular file `name` in dir_fd, whose status
    // `st` was just taken; nothing when it cannot be opened as one (a link
    // is not followed, and a FIFO swapped in cannot hold the request).
    std::shared_ptr<const Entry> gathered(int dir_fd, const char* name, const struct stat& st) {
        const std::shared_ptr<const Entry> known = memory_.find(key_, name);
        if (known && unchanged(known->stamp, st)) {
            memory_.count_unchanged();
            return known;
        }
        const int fd =
            openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (fd < 0) return nullptr;
        const FdCloser closer{fd};
        const timespec began = read_moment();
        struct stat ost;
        if (fstat(fd, &ost) != 0 || !S_ISREG(ost.st_mode)) return nullptr;

        const timespec born = birth_time(fd);
        auto entry = std::make_shared<Entry>();
        if (known && only_grew(known->stamp, fd, ost, born)) {
            memory_.count_grown();
            entry->gathered = read_(fd, known->gathered.resume_at, known->gathered.finished);
        } else {
            memory_.count_whole();
            entry->gathered = read_(fd, 0, empty_);
        }
        RememberedLog& s = entry->stamp;
        s.device = ost.st_dev;
        s.inode = ost.st_ino;
        s.size = ost.st_size;
        s.modified = ost.st_mtim;
        s.changed = ost.st_ctim;
        s.born = born;
        s.reading.resume_at = entry->gathered.resume_at;
        s.first_bytes = first_bytes(fd, s.reading.resume_at);
        s.last_bytes = last_bytes(fd, s.reading.resume_at);
        struct stat after;
        const bool settled = fstat(fd, &after) == 0 && reading_settled(ost, began, after);
        // A reading cut short by an error, or one that a write may have
        // overlapped, is not remembered: the next request reads again.
        if (entry->gathered.complete && settled) {
            std::lock_guard<std::mutex> lock(read_logs_mutex_);
            read_logs_.emplace_back(name, entry);
        }
        return entry;
    }

    struct ListedFile {
        const char* name;
        const struct stat* st;
    };

    // gathered() for each of `files`, in their order. The logs the memory
    // cannot answer are read by up to kMostReaders threads at once: a first
    // request reads every log of the station, and its time is the time of
    // its longest share instead of the sum of them all. The answer is the
    // same as reading them one after another.
    std::vector<std::shared_ptr<const Entry>> gathered_all(int dir_fd,
                                                           const std::vector<ListedFile>& files) {
        std::vector<std::shared_ptr<const Entry>> out(files.size());
        std::vector<std::size_t> to_read;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::shared_ptr<const Entry> known = memory_.find(key_, files[i].name);
            if (known && unchanged(known->stamp, *files[i].st)) {
                memory_.count_unchanged();
                out[i] = known;
            } else {
                to_read.push_back(i);
            }
        }
        const std::size_t readers = std::min<std::size_t>(
            {to_read.size(), kMostReaders, std::max(1u, std::thread::hardware_concurrency())});
        std::atomic<std::size_t> next{0};
        std::exception_ptr failed;
        std::mutex failed_mutex;
        const auto read_share = [&] {
            try {
                for (std::size_t k; (k = next.fetch_add(1)) < to_read.size();) {
                    const ListedFile& f = files[to_read[k]];
                    out[to_read[k]] = gathered(dir_fd, f.name, *f.st);
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(failed_mutex);
                if (!failed) failed = std::current_exception();
                next = to_read.size();  // the others stop at their next log
            }
        };
        // The calling thread reads a share too; best effort: when no thread
        // can be started, it reads them all.
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < readers; ++i) {
            try {
                helpers.emplace_back(read_share);
            } catch (const std::system_error&) {
                break;
            }
        }
        read_share();
        for (std::thread& t : helpers) t.join();
        if (failed) std::rethrow_exception(failed);
        return out;
    }

    // Hands what was read to the memory; every log not in `listed` (sorted)
    // is dropped unless the listing ended early.
    void finish(const std::vector<std::string>& listed, bool listing_complete) {
        std::lock_guard<std::mutex> lock(read_logs_mutex_);
        memory_.update(key_, std::move(read_logs_), listed, listing_complete);
        read_logs_.clear();
    }

  private:
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    };

    LogStateMemory<State>& memory_;
    std::string key_;
    Reader read_;
    State empty_;
    std::mutex read_logs_mutex_;
    typename LogStateMemory<State>::Readings read_logs_;
};

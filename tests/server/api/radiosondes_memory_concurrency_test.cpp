// Requests on many connection threads share one memory of the logs: while
// the logs change under them and between changes, every answer is the one of
// a fresh reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "changing_sondes.h"
#include "station/radiosondes.h"
#include "station/sonde_log_memory.h"
#include "station/station_api.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 4;

// Threads that ask for the summary without pause until it goes out of scope.
class Askers {
  public:
    Askers(const App& app, int n) {
        for (int t = 0; t < n; ++t) {
            threads_.emplace_back([this, copy = app] {
                while (asking_.load()) {
                    radiosondes_json(copy);
                    answers_.fetch_add(1);
                }
            });
        }
    }
    ~Askers() {
        asking_ = false;
        for (auto& th : threads_) th.join();
    }
    // Until the threads have answered n times in all.
    void wait_for_answers(int n) const {
        while (answers_.load() < n) std::this_thread::yield();
    }

  private:
    std::atomic<bool> asking_{true};
    std::atomic<int> answers_{0};
    std::vector<std::thread> threads_;
};

TEST(RadiosondesMemoryConcurrency, RequestsOnManyThreadsAgreeWithAFreshReading) {
    TempDir d;
    const App app = make_app(d.path());
    ChangingSondes station(app.sondes_dir, 7);

    // Between changes: every thread, on its own copy of App, gets the answer.
    for (int step = 0; step < 40; ++step) {
        station.step();
        const std::string want = station.literal_answer();
        std::vector<std::string> got(kThreads * 3);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&got, t, copy = app] {
                for (int k = 0; k < 3; ++k) got[t * 3 + k] = radiosondes_json(copy);
            });
        }
        for (auto& th : threads) th.join();
        for (const auto& answer : got) ASSERT_EQ(answer, want) << "step " << step;
    }

    // While the logs change: the memory stays whole, and once the writer
    // stops and a tick has passed, the answer is the fresh one again.
    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&writing, copy = app] {
            for (int k = 0; k < 2000 && writing.load(); ++k) radiosondes_json(copy);
        });
    }
    for (int step = 0; step < 40; ++step) station.step();
    writing = false;
    for (auto& th : readers) th.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(radiosondes_json(app), station.literal_answer());
    EXPECT_LE(app.sonde_logs->size(), station.entries());
}

// A log rewritten in place, its size and modification time kept, while
// another thread asks for the summary, and then appended to. A reading that
// the rewrite overlapped holds records of the old bytes and, taken a moment
// later, last bytes of the new ones: were it remembered, the append would be
// read on from those old records, and the answer would stay stale for good.
// The window is a few microseconds wide; a round is short, and the stages
// that hunt races run the test many times over. With such readings kept,
// nine runs in ten failed within ten rounds.
TEST(RadiosondesMemoryConcurrency, AnEqualSizeRewriteDuringAReadingIsNotReadOnFrom) {
    TempDir d;
    const App app = make_app(d.path());
    const std::string dir = app.sondes_dir;
    const std::string path = dir + "/L.json";
    // Every round a first record of its own, all of equal size: the type, time
    // and altitude of each differ from those of every other round.
    const auto first_record = [](int round) {
        char line[64];
        std::snprintf(line, sizeof line, "{\"type\":\"T%04d\",\"time\":\"%04d\",\"alt\":%04d}\n",
                      round, round, round);
        return std::string(line);
    };
    d.write("logs/sondes/L.json", first_record(0) + "{\"alt\":5}\n");
    const auto write_at = [&](const std::string& bytes, off_t at) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    for (int round = 1; round <= 10; ++round) {
        {
            Askers askers(app, 1);
            askers.wait_for_answers(2);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            write_at(first_record(round), 0);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        write_at("{\"alt\":6}\n", st.st_size);
        ASSERT_EQ(radiosondes_json(app), radiosondes_json_with(dir, scan_sonde_records_literal))
            << "round " << round;
        // Back to two records, for the next round.
        ASSERT_EQ(truncate(path.c_str(), st.st_size), 0);
    }
}

}  // namespace

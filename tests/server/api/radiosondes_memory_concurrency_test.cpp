// Requests on many connection threads share one memory of the logs: while
// the logs change under them and between changes, every answer is the one of
// a fresh reading.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "changing_sondes.h"
#include "sonde_log_memory.h"
#include "station_api.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 4;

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

}  // namespace

// The overview's and the coverage's memories shared by requests on many
// connection threads: while the logs change under them the memories stay
// whole, and once the writer stops and a tick has passed every thread gets
// the answer of a fresh reading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "changing_sondes.h"
#include "flight/answers/coverage_api.h"
#include "flight/answers/overview_api.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 4;

std::string both(const App& app) {
    return coverage_response(app).body + "\n" + overview_response(app, "points=10").body;
}

TEST(StationViewsConcurrency, RequestsOnManyThreadsAgreeWithAFreshReading) {
    TempDir d;
    d.write("config.ini", "[station]\nlatitude = 0\nlongitude = 0\n");
    const App app = make_app(d.path());
    ChangingSondes station(app.sondes_dir, 11, true);
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> writing{true};
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&writing, copy = app] {
                while (writing.load()) both(copy);
            });
        }
        for (int step = 0; step < 20; ++step) station.step();
        writing = false;
        for (auto& th : readers) th.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));

        const std::string want = both(make_app(d.path()));
        std::vector<std::string> got(kThreads);
        std::vector<std::thread> askers;
        for (int t = 0; t < kThreads; ++t)
            askers.emplace_back([&got, t, copy = app] { got[t] = both(copy); });
        for (auto& th : askers) th.join();
        for (const auto& answer : got) ASSERT_EQ(answer, want) << "round " << round;
    }
}

}  // namespace

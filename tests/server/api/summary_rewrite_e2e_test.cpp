// The radiosonde summary over HTTP while logs are rewritten under it: clients
// ask without pause while a writer rewrites logs in place with equal size (a
// different first record, the modification time put back), appends to them
// or replaces them by an equal-size rename. Once the writes stop and a tick
// has passed, the server's answer must be the one of a fresh reading of the
// same files, byte for byte.
//
// ORVA_SUMMARY_ROUNDS sets the number of rounds (default 40; thousands for a
// long run by hand).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server_process.h"
#include "station/radiosondes.h"
#include "station/sonde_records.h"
#include "temp_dir.h"
#include "test_emulator.h"

namespace {

constexpr int kLogs = 30;
constexpr int kClients = 4;

int rounds() {
    const char* text = std::getenv("ORVA_SUMMARY_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    if (n > 0) return n;
    return test_is_emulated() ? 10 : 40;
}

// Records of one width, so that a rewrite of the first keeps the size.
std::string record(std::mt19937& rng) {
    const char* types[] = {"RS41", "M10x", "DFM9", "M20z"};
    char line[96];
    std::snprintf(line, sizeof line, "{\"type\":\"%s\",\"time\":\"%02u:%02u\",\"alt\":%05u.0}\n",
                  types[rng() % 4], static_cast<unsigned>(rng() % 24),
                  static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 40000));
    return line;
}

std::string fresh_log(std::mt19937& rng) {
    std::string log;
    for (int k = 0; k < 4; ++k) log += record(rng);
    return log;
}

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void write_at(const std::string& path, const std::string& bytes, off_t at, int flags) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    check(fd >= 0, "open " + path);
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), at);
    close(fd);
    check(n == static_cast<ssize_t>(bytes.size()), "write " + path);
}

constexpr off_t kLargest = 2500;  // past the bytes the memory compares at each end

// One change to one log: what a receiver and an operator repairing a log do.
void change(const std::string& path, std::mt19937& rng) {
    struct stat st;
    check(stat(path.c_str(), &st) == 0, "stat " + path);
    const unsigned roll = rng() % 3;
    if (roll == 0) {
        // The first record repaired in place; now and then the receiver
        // appends right after.
        write_at(path, record(rng), 0, 0);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        check(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "utimensat " + path);
        if (rng() % 2 == 0 && st.st_size < kLargest) write_at(path, record(rng), st.st_size, 0);
    } else if (roll == 1 && st.st_size < kLargest) {
        write_at(path, record(rng), st.st_size, 0);
    } else {
        // Of equal size until it has grown large, then back to four records.
        std::string bytes = fresh_log(rng);
        while (static_cast<off_t>(bytes.size()) < st.st_size && st.st_size < kLargest)
            bytes += record(rng);
        write_at(path + ".tmp", bytes, 0, O_TRUNC);
        check(rename((path + ".tmp").c_str(), path.c_str()) == 0, "rename " + path);
    }
}

TEST(SummaryUnderRewrites, AnswersAsAFreshReadingOnceTheWritesStop) {
    TempDir d;
    const std::string dir = d / "logs/sondes";
    std::mt19937 rng(25);
    std::vector<std::string> logs;
    for (int i = 0; i < kLogs; ++i) {
        logs.push_back(dir + "/S" + std::to_string(i) + ".json");
        d.write("logs/sondes/S" + std::to_string(i) + ".json", fresh_log(rng));
    }
    RunningServer server(d.path());

    std::atomic<bool> asking{false}, done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            while (!done.load()) {
                if (!asking.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (http_request(server.port(), "GET", "/api/radiosondes").status != 200)
                    failures.fetch_add(1);
            }
        });
    }
    struct Stop {
        std::atomic<bool>& done;
        std::vector<std::thread>& clients;
        ~Stop() {
            done = true;
            for (auto& th : clients) th.join();
        }
    } stop{done, clients};

    const int n = rounds();
    for (int round = 1; round <= n; ++round) {
        asking = true;
        for (const auto& log : logs) change(log, rng);
        asking = false;
        // Longer than a timestamp tick and the time after which a change
        // time is trusted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const HttpResponse got = http_request(server.port(), "GET", "/api/radiosondes");
        ASSERT_EQ(got.status, 200) << "round " << round;
        ASSERT_EQ(got.body, radiosondes_json_with(dir, scan_sonde_records_literal))
            << "round " << round << " of " << n;
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

// The threads that serve connections, seen from outside through /proc: kept and
// reused after their connections close, the extra ones ended after a burst,
// and a stop signal ends the server at once while every thread is busy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection_pool.h"
#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::set<std::string> thread_ids(pid_t pid) {
    std::set<std::string> ids;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ids.insert(e.path().filename());
    return ids;
}

int thread_count(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Waits until `pred(thread count)` holds, at most `limit`; the last count.
template <typename Pred>
int wait_threads(pid_t pid, Pred pred, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    int n = thread_count(pid);
    while (!pred(n) && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        n = thread_count(pid);
    }
    return n;
}

// The threads that serve no connection (the main thread, and a sanitizer's or
// an emulator's own), counted once one connection has been served: some of
// them start only with the first connection thread. Connection threads then:
// the one that served it, and the one it started to wait meanwhile.
int other_threads(int port, pid_t pid) {
    EXPECT_EQ(http_request(port, "GET", "/").status, 200);
    return thread_count(pid) - 2;
}

// Connections that send nothing, each holding a thread until closed.
struct SilentClients {
    std::vector<int> fds;
    SilentClients(int port, int n) {
        for (int i = 0; i < n; ++i) fds.push_back(connect_local(port));
    }
    ~SilentClients() { close_all(); }
    void close_all() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
        fds.clear();
    }
};

// kIdleThreadsKept + 20 connections that send nothing, held until each has a
// thread of its own, then closed.
void hold_a_burst(int port, pid_t pid, int base) {
    const int burst = kIdleThreadsKept + 20;
    SilentClients held(port, burst);
    ASSERT_GE(wait_threads(
                  pid, [&](int n) { return n >= base + burst; }, 10s),
              base + burst);
}

// ThreadSanitizer sleeps a second before a program exits, to catch races at
// exit; servers started meanwhile skip that sleep, so the stop itself is timed.
struct NoSanitizerExitSleep {
    std::string saved;
    bool had;
    NoSanitizerExitSleep() {
        const char* old = std::getenv("TSAN_OPTIONS");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TSAN_OPTIONS", (saved + " atexit_sleep_ms=0").c_str(), 1);
    }
    ~NoSanitizerExitSleep() {
        if (had)
            setenv("TSAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("TSAN_OPTIONS");
    }
};

// A station of one page and its running server, with the threads that serve
// no connection counted.
struct OnePageServer {
    TempDir dir;
    std::unique_ptr<RunningServer> server;
    pid_t pid = -1;
    int base = 0;
    OnePageServer() {
        dir.write("web/index.html", "page");
        server = std::make_unique<RunningServer>(dir.path());
        pid = server->process().pid();
        base = other_threads(server->port(), pid);
    }
    int port() const { return server->port(); }
};

}  // namespace

TEST(ConnectionThreads, KeptAfterTheirConnectionsAndReused) {
    OnePageServer one;
    const pid_t pid = one.pid;
    const int base = one.base;
    {
        SilentClients held(one.port(), 3);
        ASSERT_GE(wait_threads(
                      pid, [&](int n) { return n >= base + 3; }, 5s),
                  base + 3);
    }
    // Closed by their clients, the three threads (and the one started to wait
    // meanwhile) wait for the next connections.
    std::this_thread::sleep_for(300ms);
    const auto kept = thread_ids(pid);
    EXPECT_GE(kept.size(), static_cast<size_t>(base + 3));
    for (int i = 0; i < 30; ++i) ASSERT_EQ(http_request(one.port(), "GET", "/").status, 200) << i;
    EXPECT_EQ(thread_ids(pid), kept) << "a connection got a new thread instead of an idle one";
}

TEST(ConnectionThreads, ExtraIdleThreadsEndAfterABurst) {
    OnePageServer one;
    const pid_t pid = one.pid;
    const int base = one.base;
    ASSERT_NO_FATAL_FAILURE(hold_a_burst(one.port(), pid, base));
    const int kept = base + kIdleThreadsKept;
    EXPECT_EQ(wait_threads(
                  pid, [&](int n) { return n <= kept; }, kIdleLinger + 10s),
              kept);
    EXPECT_EQ(http_request(one.port(), "GET", "/").status, 200);
    EXPECT_EQ(thread_count(pid), kept);
    one.server->process().signal(SIGTERM);
    EXPECT_EQ(one.server->process().wait_exit(), 0);
    EXPECT_EQ(one.server->process().err().find("Sanitizer"), std::string::npos)
        << one.server->process().err();
}

// The idle thread that began waiting last takes the next connection, so a
// light load keeps one thread busy and lets the others end. (Were the one that
// waited longest woken first, 24 extra threads would each get a request every
// 2.4 s and none would wait long enough to end.)
TEST(ConnectionThreads, ExtraIdleThreadsEndUnderALightLoad) {
    OnePageServer one;
    const pid_t pid = one.pid;
    const int base = one.base;
    ASSERT_NO_FATAL_FAILURE(hold_a_burst(one.port(), pid, base));
    // Kept, plus the one serving a request at the moment.
    const int kept = base + kIdleThreadsKept + 1;
    const auto end = Clock::now() + kIdleLinger + 10s;
    int n = thread_count(pid);
    while (n > kept && Clock::now() < end) {
        ASSERT_EQ(http_request(one.port(), "GET", "/").status, 200);
        std::this_thread::sleep_for(100ms);
        n = thread_count(pid);
    }
    EXPECT_LE(n, kept);
}

TEST(ConnectionThreads, StopSignalEndsWithinASecondWhileEveryThreadIsBusy) {
    NoSanitizerExitSleep no_sleep;
    for (int sig : {SIGTERM, SIGINT}) {
        OnePageServer one;
        one.dir.write("orva.sh", "#!/bin/sh\nexec sleep 5\n", 0755);
        const pid_t pid = one.pid;
        const int base = one.base;
        SilentClients held(one.port(), 16);
        const int script = connect_local(one.port());
        ASSERT_GE(script, 0);
        const std::string post = "POST /api/start HTTP/1.1\r\n\r\n";
        ASSERT_EQ(send(script, post.data(), post.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(post.size()));
        ASSERT_GE(wait_threads(
                      pid, [&](int n) { return n >= base + 17; }, 10s),
                  base + 17);
        const auto t0 = Clock::now();
        one.server->process().signal(sig);
        EXPECT_EQ(one.server->process().wait_exit(5000), 0) << sig;
        EXPECT_LT(Clock::now() - t0, 1s) << sig;
        close(script);
    }
}

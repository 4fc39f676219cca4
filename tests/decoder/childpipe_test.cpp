#include "childpipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Calls readLine until the end of output: the first "nothing" once the child no longer runs.
std::vector<std::string> readAll(ChildPipe& pipe, std::chrono::seconds limit = 20s) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (auto line = pipe.readLine()) {
            lines.push_back(*line);
        } else if (!pipe.isRunning()) {
            while (auto rest = pipe.readLine()) lines.push_back(*rest);
            return lines;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    ADD_FAILURE() << "output did not end within " << limit.count() << " s";
    return lines;
}

// Waits for the next line while the child runs.
std::optional<std::string> nextLine(ChildPipe& pipe, std::chrono::seconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (auto line = pipe.readLine()) return line;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Fields of /proc/<pid>/stat after the command name: state, parent, process group.
struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
};

std::optional<ProcStat> procStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    ProcStat stat;
    rest >> stat.state >> stat.ppid >> stat.pgrp;
    return stat;
}

// Dead: gone from the process table, or a zombie waiting for a parent other than us.
bool processDead(pid_t pid) {
    const auto stat = procStat(pid);
    return !stat || stat->state == 'Z';
}

// Our own child, ended and collected (no zombie left).
bool childReaped(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

bool noChildrenLeft() {
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

int countOpenFds() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// What the open descriptors refer to ("pipe:[1234]", file names).
std::set<std::string> openFdTargets() {
    std::set<std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        targets.insert(std::filesystem::read_symlink(entry.path(), error).string());
    }
    return targets;
}

pid_t toPid(const std::optional<std::string>& line) {
    return line ? static_cast<pid_t>(std::strtol(line->c_str(), nullptr, 10)) : 0;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ChildPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/childpipe-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    // Leaves nothing behind, even when a test failed half-way: processes the test watched
    // (grandchildren), then any child of ours with its group.
    void TearDown() override {
        for (pid_t pid : watched_)
            if (pid > 0 && !processDead(pid)) kill(pid, SIGKILL);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            const auto stat = procStat(pid);
            if (!stat || stat->ppid != getpid()) continue;
            kill(stat->pgrp == pid ? -pid : pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Shell text that waits until the test creates the file `name`.
    std::string waitForFile(const std::string& name) const {
        return "while [ ! -e '" + path(name) + "' ]; do sleep 0.01; done";
    }
    void createFile(const std::string& name) const { std::ofstream(path(name)) << ""; }
    pid_t watch(pid_t pid) {
        watched_.push_back(pid);
        return pid;
    }

  private:
    std::string dir_;
    std::vector<pid_t> watched_;
};

TEST_F(ChildPipeTest, SplitsOutputIntoLinesWhenAllOfItIsWaiting) {
    struct Case {
        const char* command;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"printf 'x\\ny\\nz\\n'", {"x", "y", "z"}},
        {"printf 'a\\r\\n'", {"a"}},
        {"printf 'b\\r\\r\\n'", {"b\r"}},
        {"printf 'mid\\rdle\\n'", {"mid\rdle"}},
        {"printf '\\n\\r\\n\\n'", {"", "", ""}},
        {"printf 'one\\ntail'", {"one", "tail"}},
        {"printf 'tail\\r'", {"tail"}},
        {"printf 'tail\\r\\r'", {"tail\r"}},
        {"printf '\\r'", {""}},
        {"echo out; echo err >&2; echo out2", {"out", "err", "out2"}},
        {"printf '\\377\\303\\251\\000z\\n'", {std::string("\xff\xc3\xa9\0z", 5)}},
        {"true", {}},
        {"exit 3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ChildPipe pipe;
        ASSERT_TRUE(pipe.start(c.command));
        ASSERT_TRUE(waitUntil([&] { return !pipe.isRunning(); }));
        std::vector<std::string> lines;
        while (auto line = pipe.readLine()) {
            lines.push_back(*line);
            ASSERT_LE(lines.size(), c.lines.size() + 1);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(pipe.readLine(), std::nullopt) << "the end of output stays the end";
    }
}

TEST_F(ChildPipeTest, UnfinishedLineWaitsWhileTheChildRunsAndComesOutWhenItEnds) {
    ChildPipe pipe;
    ASSERT_TRUE(pipe.start("printf 'first\\npart'; " + waitForFile("go") + "; printf 'ial'"));
    EXPECT_EQ(nextLine(pipe), "first");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(pipe.readLine(), std::nullopt);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(pipe.isRunning());
    createFile("go");
    EXPECT_EQ(readAll(pipe), std::vector<std::string>{"partial"});
}

TEST_F(ChildPipeTest, OneCallReadsEverythingWaitingInThePipe) {
    const std::string long_line(3000, 'q');
    ChildPipe pipe;
    ASSERT_TRUE(pipe.start("printf '%s\\nnext\\n' " + long_line + "; : > '" + path("written") +
                           "'; " + waitForFile("go")));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(path("written")); }));
    // The child still runs, so only a read past the first 1024 bytes can complete this line.
    EXPECT_EQ(pipe.readLine(), long_line);
    EXPECT_EQ(pipe.readLine(), "next");
    EXPECT_EQ(pipe.readLine(), std::nullopt);
    createFile("go");
}

TEST_F(ChildPipeTest, LinesLongerThanThePipeArriveWhole) {
    // 300,000 bytes in one line, then a short one: several pipe-fulls, read while the child runs.
    ChildPipe pipe;
    ASSERT_TRUE(pipe.start("head -c 300000 /dev/zero | tr '\\000' w; echo; echo end"));
    const auto lines = readAll(pipe);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(300000, 'w'));
    EXPECT_EQ(lines[1], "end");
}

TEST_F(ChildPipeTest, ACappedLineIsCutWhileTheChildRunsAndItsRestDropped) {
    // 3 MiB without a line feed, then the rest of that line and two more; a cap of 1 MiB. The cut
    // line comes out while the child still runs (the buffer does not wait for the line feed).
    constexpr std::size_t kCap = 1 << 20;
    ChildPipe pipe;
    pipe.limitLineLength(kCap);
    ASSERT_TRUE(pipe.start("head -c 3145728 /dev/zero | tr '\\000' w; " + waitForFile("go") +
                           "; printf 'www\\nnext\\n'; head -c 1048577 /dev/zero | tr '\\000' v"));
    auto line = nextLine(pipe);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, std::string(kCap, 'w'));
    EXPECT_EQ(pipe.cutLines(), 1u);
    EXPECT_TRUE(pipe.isRunning());
    createFile("go");
    // The last line, one byte over the cap and ended by the child's end, is cut too.
    EXPECT_EQ(readAll(pipe), (std::vector<std::string>{"next", std::string(kCap, 'v')}));
    EXPECT_EQ(pipe.cutLines(), 2u);

    // A line of exactly the cap is whole.
    ASSERT_TRUE(pipe.start("head -c 1048576 /dev/zero | tr '\\000' x; echo; echo end"));
    EXPECT_EQ(readAll(pipe), (std::vector<std::string>{std::string(kCap, 'x'), "end"}));
    EXPECT_EQ(pipe.cutLines(), 2u);
}

TEST_F(ChildPipeTest, CommandTheShellCannotFindStartsAndReportsTheShellMessage) {
    ChildPipe pipe;
    ASSERT_TRUE(pipe.start("no_such_command_4711"));
    const auto lines = readAll(pipe);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no_such_command_4711"), std::string::npos) << lines[0];
    EXPECT_FALSE(pipe.isRunning());
    EXPECT_EQ(pipe.readLine(), std::nullopt);
}

TEST_F(ChildPipeTest, SecondStartWhileTheChildRunsFailsAndLeavesItAlone) {
    ChildPipe pipe;
    ASSERT_TRUE(pipe.start("echo one; " + waitForFile("go") + "; echo two"));
    EXPECT_EQ(nextLine(pipe), "one");
    EXPECT_FALSE(pipe.start("echo intruder"));
    EXPECT_TRUE(pipe.isRunning());
    createFile("go");
    EXPECT_EQ(readAll(pipe), std::vector<std::string>{"two"});
}

TEST_F(ChildPipeTest, IdleObjectHandsOutNothingAndStopDiscardsPendingOutput) {
    ChildPipe pipe;
    EXPECT_EQ(pipe.readLine(), std::nullopt);
    EXPECT_FALSE(pipe.isRunning());
    EXPECT_FALSE(pipe.isRunningUnlocked());
    const int fds = countOpenFds();
    auto start = Clock::now();
    pipe.stop();
    pipe.stop();
    EXPECT_LT(secondsSince(start), 0.5);

    // Ended child with unread lines, some already read from the pipe: stop closes the pipe and
    // empties the buffer.
    ASSERT_TRUE(pipe.start("echo a; echo b; printf c"));
    ASSERT_TRUE(waitUntil([&] { return !pipe.isRunning(); }));
    EXPECT_EQ(pipe.readLine(), "a");
    EXPECT_EQ(countOpenFds(), fds + 1);
    start = Clock::now();
    pipe.stop();
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_EQ(countOpenFds(), fds);
    EXPECT_EQ(pipe.readLine(), std::nullopt);
    pipe.stop();

    // A start after stop begins clean.
    ASSERT_TRUE(pipe.start("echo fresh"));
    EXPECT_EQ(readAll(pipe), std::vector<std::string>{"fresh"});
}

TEST_F(ChildPipeTest, StopEndsAChildThatHonoursTermAtOnce) {
    ChildPipe pipe;
    ASSERT_TRUE(pipe.start("echo $$; exec sleep 60"));
    const pid_t pid = watch(toPid(nextLine(pipe)));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(pipe.isRunning());
    const auto start = Clock::now();
    pipe.stop();
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_TRUE(childReaped(pid));
    EXPECT_FALSE(pipe.isRunning());
    EXPECT_EQ(pipe.readLine(), std::nullopt);
}

TEST_F(ChildPipeTest, StopReachesEveryProcessTheShellStarted) {
    ChildPipe pipe;
    // A background job and both members of a pipeline report their ids on standard error.
    ASSERT_TRUE(
        pipe.start("sleep 60 & echo $! >&2; "
                   "sh -c 'echo $$ >&2; exec sleep 60' | sh -c 'echo $$ >&2; exec sleep 61'"));
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        pids.push_back(watch(toPid(nextLine(pipe))));
        ASSERT_GT(pids.back(), 0);
    }
    pipe.stop();
    for (pid_t pid : pids) EXPECT_TRUE(waitUntil([&] { return processDead(pid); })) << pid;
}

TEST_F(ChildPipeTest, StopKillsAGroupThatIgnoresTermAfterThreeSeconds) {
    ChildPipe pipe;
    // The shell and both members of its pipeline ignore SIGTERM.
    ASSERT_TRUE(
        pipe.start("trap '' TERM; echo $$; "
                   "sh -c 'echo $$ >&2; exec sleep 60' | sh -c 'echo $$ >&2; exec sleep 61'"));
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        pids.push_back(watch(toPid(nextLine(pipe))));
        ASSERT_GT(pids.back(), 0);
    }
    const auto start = Clock::now();
    pipe.stop();
    const double took = secondsSince(start);
    EXPECT_GE(took, 2.8);
    EXPECT_LT(took, 8.0);
    EXPECT_TRUE(childReaped(pids[0]));
    for (pid_t pid : pids) EXPECT_TRUE(waitUntil([&] { return processDead(pid); })) << pid;
}

TEST_F(ChildPipeTest, DestructorStopsTheChild) {
    pid_t pid = 0;
    {
        ChildPipe pipe;
        ASSERT_TRUE(pipe.start("echo $$; exec sleep 60"));
        pid = watch(toPid(nextLine(pipe)));
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(childReaped(pid));
}

TEST_F(ChildPipeTest, StopSignalsNothingOnceTheChildWasCollected) {
    // The shell ends at once; its background job stays in the group. Once the shell has been
    // collected, its id may belong to anyone, so stop must neither signal the group nor wait.
    ChildPipe pipe;
    ASSERT_TRUE(pipe.start("sleep 60 & echo $!"));
    const pid_t job = watch(toPid(nextLine(pipe)));
    ASSERT_GT(job, 0);
    ASSERT_TRUE(waitUntil([&] { return !pipe.isRunning(); }));
    const auto start = Clock::now();
    pipe.stop();
    EXPECT_LT(secondsSince(start), 0.5);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(processDead(job)) << "stop signalled the group of a collected child";
    EXPECT_EQ(pipe.readLine(), std::nullopt);
}

TEST_F(ChildPipeTest, StartAfterTheChildEndedKeepsItsLastLinesFirst) {
    for (const bool collected_before_start : {true, false}) {
        SCOPED_TRACE(collected_before_start ? "collected before start" : "collected by start");
        const int fds = countOpenFds();
        ChildPipe pipe;
        ASSERT_TRUE(pipe.start("echo $$; printf 'a1\\na2\\npartial\\r'"));
        const pid_t pid = watch(toPid(nextLine(pipe)));
        ASSERT_GT(pid, 0);
        if (collected_before_start) {
            ASSERT_TRUE(waitUntil([&] { return !pipe.isRunning(); }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return processDead(pid); }));
        }
        ASSERT_TRUE(pipe.start("printf 'b1\\nb2'"));
        EXPECT_EQ(countOpenFds(), fds + 1) << "the former read end must be closed";
        EXPECT_EQ(readAll(pipe), (std::vector<std::string>{"a1", "a2", "partial", "b1", "b2"}));
        pipe.stop();
        EXPECT_EQ(countOpenFds(), fds);
    }
}

TEST_F(ChildPipeTest, PipeIsNotInheritedByOtherChildren) {
    // Both pipe ends show the same target, so a child of `second` sees its own pipe on 1 and 2
    // only, and never the first object's pipe.
    auto pipeOpenedBy = [](ChildPipe& pipe, const std::string& command) {
        const std::set<std::string> before = openFdTargets();
        EXPECT_TRUE(pipe.start(command));
        for (const std::string& target : openFdTargets())
            if (!before.count(target) && target.rfind("pipe:", 0) == 0) return target;
        return std::string();
    };
    ChildPipe first;
    ChildPipe second;
    const std::string first_pipe = pipeOpenedBy(first, waitForFile("go"));
    const std::string second_pipe = pipeOpenedBy(second, "readlink /proc/$$/fd/*");
    ASSERT_FALSE(first_pipe.empty());
    ASSERT_FALSE(second_pipe.empty());
    const auto targets = readAll(second);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), first_pipe), 0);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), second_pipe), 2);
    createFile("go");
}

TEST_F(ChildPipeTest, WorksInAProcessWhoseStandardStreamsAreClosed) {
    // A daemon without standard streams: the pipe then gets descriptors 0 and 1.
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        close(0);
        close(1);
        close(2);
        ChildPipe pipe;
        if (!pipe.start("echo out; echo err >&2")) _exit(2);
        std::vector<std::string> lines;
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            if (auto line = pipe.readLine()) {
                lines.push_back(*line);
            } else if (!pipe.isRunning()) {
                while (auto rest = pipe.readLine()) lines.push_back(*rest);
                break;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        _exit(lines == std::vector<std::string>{"out", "err"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return waitpid(helper, &status, WNOHANG) == helper; }, 30s));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong lines, 2: start failed";
}

std::uint64_t signalMask(const std::vector<std::string>& status, const std::string& field) {
    for (const auto& line : status)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    ADD_FAILURE() << "no " << field << " line";
    return ~std::uint64_t(0);
}

TEST_F(ChildPipeTest, ChildStartsWithDefaultSignalsWhateverTheCallerIgnoresOrBlocks) {
    // A network program ignores SIGPIPE (and here SIGHUP) and blocks SIGTERM in its threads.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    struct sigaction old_hup {};
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigaction(SIGHUP, &ignore, &old_hup);
    std::vector<std::string> status;
    double stop_seconds = 0;
    std::thread caller([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        ChildPipe pipe;
        if (!pipe.start("exec grep -E '^Sig(Ign|Blk):' /proc/self/status")) return;
        status = readAll(pipe);
        // With SIGTERM blocked in the child, this stop would take the full 3 s.
        if (!pipe.start("exec sleep 60")) return;
        const auto start = Clock::now();
        pipe.stop();
        stop_seconds = secondsSince(start);
    });
    caller.join();
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);

    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(signalMask(status, "SigIgn"), 0u) << "ignored signals reached the child";
    EXPECT_EQ(signalMask(status, "SigBlk"), 0u) << "blocked signals reached the child";
    EXPECT_LT(stop_seconds, 2.0);
}

TEST_F(ChildPipeTest, ThousandStartStopCyclesLeaveNoDescriptorAndNoZombie) {
    const int fds = countOpenFds();
    const char* const commands[] = {"exec sleep 60", "echo x", "exit 3", "sleep 60 | cat"};
    ChildPipe pipe;
    const auto deadline = Clock::now() + 150s;
    int cycles = 0;
    for (; cycles < 1000 && Clock::now() < deadline; ++cycles) {
        ASSERT_TRUE(pipe.start(commands[cycles % 4])) << "cycle " << cycles;
        if (cycles % 3 == 0) {
            pipe.readLine();
            pipe.isRunning();
        }
        pipe.stop();
    }
    if (cycles < 1000) std::printf("time limit: %d cycles\n", cycles);
    EXPECT_GE(cycles, 100);
    EXPECT_EQ(countOpenFds(), fds);
    EXPECT_TRUE(noChildrenLeft());
}

// Runs under ThreadSanitizer as well (label concurrency).
using ChildPipeConcurrencyTest = ChildPipeTest;

TEST_F(ChildPipeConcurrencyTest, ReaderThreadKeepsReadingWhileAnotherStopsAndStarts) {
    ChildPipe pipe;
    std::atomic<bool> done{false};
    std::atomic<long> good{0};
    std::atomic<long> bad{0};
    std::thread reader([&] {
        while (!done) {
            if (auto line = pipe.readLine()) {
                ++(*line == "tick" ? good : bad);
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread watcher([&] {
        while (!done) {
            pipe.isRunning();
            std::this_thread::sleep_for(1ms);
        }
    });
    int started = 0;
    int seen = 0;
    for (int i = 0; i < 30; ++i) {
        started += pipe.start("yes tick");
        // Stop while the reader is busy with this child's output.
        const long before = good;
        seen += waitUntil([&] { return good > before; }, 10s);
        if (i % 2) {
            EXPECT_FALSE(pipe.start("echo intruder"));
        }
        pipe.stop();
    }
    done = true;
    reader.join();
    watcher.join();
    EXPECT_EQ(started, 30);
    EXPECT_EQ(seen, 30) << "the reader got no line from some children";
    EXPECT_EQ(bad.load(), 0) << "a torn or foreign line came out";
    EXPECT_TRUE(noChildrenLeft());
}

}  // namespace

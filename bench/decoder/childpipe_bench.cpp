// Throughput of ChildPipe::readLine against a plain non-blocking read + memchr loop (the floor),
// both draining `seq 2000000` in the same run, and the cost of handing out lines that are all
// waiting before the first call (must grow linearly with their number).
//
//   childpipe_bench [rounds]
#include "childpipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kSeqLines = 2000000;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread: what the reading loop itself costs, whatever else the machine
// runs at the same time.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Run {
    double lines_per_second = 0;  // wall clock, from start to the end of output
    double cpu_ns_per_line = 0;   // the reading thread's CPU time
};

// The floor: the same child under sh, drained with big non-blocking reads, lines counted with
// memchr.
Run floorRun(const std::string& command) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const auto start = Clock::now();
    const double cpu_start = threadCpuSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    static char buffer[1 << 16];
    long lines = 0;
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        const char* p = buffer;
        const char* const end = buffer + n;
        while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++lines;
            p = static_cast<const char*>(nl) + 1;
        }
    }
    const double seconds = secondsSince(start);
    const double cpu = threadCpuSeconds() - cpu_start;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (lines != kSeqLines) std::fprintf(stderr, "floor: %ld lines\n", lines);
    return {static_cast<double>(lines) / seconds, cpu / static_cast<double>(lines) * 1e9};
}

// The caller's loop: readLine until the first nothing once the child has ended.
Run readLineRun(const std::string& command) {
    ChildPipe pipe;
    const auto start = Clock::now();
    const double cpu_start = threadCpuSeconds();
    if (!pipe.start(command)) return {};
    long lines = 0;
    std::string last;
    for (;;) {
        if (auto line = pipe.readLine()) {
            ++lines;
            last = std::move(*line);
        } else if (!pipe.isRunning()) {
            while (auto rest = pipe.readLine()) {
                ++lines;
                last = std::move(*rest);
            }
            break;
        }
    }
    const double seconds = secondsSince(start);
    const double cpu = threadCpuSeconds() - cpu_start;
    if (lines != kSeqLines || last != std::to_string(kSeqLines))
        std::fprintf(stderr, "readLine: %ld lines, last '%s'\n", lines, last.c_str());
    return {static_cast<double>(lines) / seconds, cpu / static_cast<double>(lines) * 1e9};
}

// Child mode: widen the pipe on standard output to 1 MiB, then write `count` lines of four bytes
// ("000\n" to "999\n", repeating) and end, so that all of them wait in the pipe.
int writeLines(long count) {
    if (fcntl(1, F_SETPIPE_SZ, 1 << 20) < (1 << 20) || count * 4 > (1 << 20)) return 3;
    std::string text;
    for (long i = 0; i < count; ++i) {
        char line[8];
        std::snprintf(line, sizeof line, "%03ld\n", i % 1000);
        text += line;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(1, p, left);
        if (n <= 0) return 4;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// CPU seconds to hand out `count` lines that all wait in the pipe before the first call.
double waitingLinesSeconds(const std::string& self, long count) {
    ChildPipe pipe;
    if (!pipe.start("exec '" + self + "' --write-lines " + std::to_string(count))) return -1;
    while (pipe.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i)
        expected.push_back(std::string(3 - std::to_string(i).size(), '0') + std::to_string(i));
    const double start = threadCpuSeconds();
    long lines = 0;
    bool in_order = true;
    while (auto line = pipe.readLine()) {
        in_order = in_order && *line == expected[static_cast<std::size_t>(lines % 1000)];
        ++lines;
    }
    const double seconds = threadCpuSeconds() - start;
    if (lines != count || !in_order) {
        std::fprintf(stderr,
                     "waiting lines: got %ld of %ld%s (child wrote nothing: no 1 MiB pipe?)\n",
                     lines, count, in_order ? "" : ", out of order");
        return -1;
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-lines") == 0)
        return writeLines(std::strtol(argv[2], nullptr, 10));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';

    const std::string command = "seq " + std::to_string(kSeqLines);
    std::vector<double> floor_rates, floor_cpu, readline_rates, readline_cpu;
    for (int i = 0; i < rounds; ++i) {
        const Run floor = floorRun(command);
        const Run read = readLineRun(command);
        floor_rates.push_back(floor.lines_per_second);
        floor_cpu.push_back(floor.cpu_ns_per_line);
        readline_rates.push_back(read.lines_per_second);
        readline_cpu.push_back(read.cpu_ns_per_line);
    }
    const double floor_median = median(floor_rates);
    const double readline_median = median(readline_rates);
    std::printf("%s, %d rounds, medians (best rate)\n", command.c_str(), rounds);
    std::printf("  floor (read + memchr): %6.1f M lines/s (%6.1f), reader CPU %6.1f ns/line\n",
                floor_median / 1e6, *std::max_element(floor_rates.begin(), floor_rates.end()) / 1e6,
                median(floor_cpu));
    std::printf("  readLine:              %6.1f M lines/s (%6.1f), reader CPU %6.1f ns/line\n",
                readline_median / 1e6,
                *std::max_element(readline_rates.begin(), readline_rates.end()) / 1e6,
                median(readline_cpu));
    std::printf("  ratio readLine/floor:  %6.2f (goal >= 0.5)\n", readline_median / floor_median);

    std::vector<double> t100;
    std::vector<double> t200;
    for (int i = 0; i < rounds; ++i) {
        t100.push_back(waitingLinesSeconds(self, 100000));
        t200.push_back(waitingLinesSeconds(self, 200000));
    }
    const double m100 = median(t100);
    const double m200 = median(t200);
    if (m100 <= 0 || m200 <= 0) return 1;
    std::printf("lines all waiting before the first call, reader CPU time, median\n");
    std::printf("  100,000 lines: %7.2f ms (%5.1f ns/line)\n", m100 * 1e3, m100 / 100000 * 1e9);
    std::printf("  200,000 lines: %7.2f ms (%5.1f ns/line)\n", m200 * 1e3, m200 / 200000 * 1e9);
    std::printf("  200k/100k time: %5.2f (linear: about 2)\n", m200 / m100);
    return 0;
}

#include "childpipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr long kTermGraceMs = 3000;  // SIGTERM, then SIGKILL after this long
constexpr long kKillGraceMs = 1000;  // after SIGKILL, give up waiting after this long
constexpr std::size_t kReadChunk = 16384;
// While the child runs, one readLine() reads at most this much; the pipe holds back the rest.
constexpr std::size_t kReadLimit = std::size_t(1) << 20;
// What start() takes over from the pipe of a child that has ended on its own.
constexpr std::size_t kLeftoverLimit = std::size_t(16) << 20;

long monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Moves a pipe end off descriptors 0 to 2 (a daemon may have closed its standard streams), so that
// the child's dup2 onto 1 and 2 and the closes after it cannot hit the end it still needs.
bool moveAboveStdio(int& fd) {
    if (fd > 2) return true;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
    return moved >= 0;
}

// Signals whose disposition the child must set back to the default before exec: every signal the
// caller ignores (exec would keep those ignored) or handles (so that no handler of the caller runs
// in the child once it unblocks its signals), and always SIGPIPE.
struct SignalReset {
    int signals[NSIG];
    int count = 0;

    SignalReset() {
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) != 0) continue;  // reserved by the C library
            if (sig == SIGPIPE || current.sa_handler != SIG_DFL) signals[count++] = sig;
        }
    }
};

}  // namespace

ChildPipe::~ChildPipe() {
    stop();
}

// The child counts as running while waitpid(WNOHANG) says it has not ended. Any other answer
// (collected now, or not our child any more) is remembered, so that the id is never waited for or
// signalled again: once collected, the system may hand it to an unrelated process.
bool ChildPipe::runningTest() const {
    if (child_pid <= 0 || child_collected) return false;
    if (waitpid(child_pid, nullptr, WNOHANG) == 0) return true;
    child_collected = true;
    return false;
}

bool ChildPipe::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex);
    return runningTest();
}

bool ChildPipe::isRunningUnlocked() const {
    return runningTest();
}

bool ChildPipe::start(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex);
    if (runningTest()) return false;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (!moveAboveStdio(fds[0]) || !moveAboveStdio(fds[1])) {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        return false;
    }

    // Everything the child needs is prepared here: after fork it may only make system calls.
    const SignalReset reset;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    const char* const shell_command = command.c_str();

    // Signals stay blocked from fork until the child has reset its dispositions, so no handler of
    // this program ever runs in the child.
    sigset_t all_signals;
    sigset_t caller_mask;
    sigfillset(&all_signals);
    pthread_sigmask(SIG_SETMASK, &all_signals, &caller_mask);

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (int i = 0; i < reset.count; ++i) sigaction(reset.signals[i], &default_action, nullptr);
        sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        execl("/bin/sh", "sh", "-c", shell_command, static_cast<char*>(nullptr));
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);

    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        child_pid = -1;
        child_collected = false;
        return false;
    }

    // Set the group here as well, so that it exists before start() returns and stop() can
    // signal it, whichever of parent and child runs first.
    setpgid(pid, pid);
    close(fds[1]);

    if (read_fd >= 0) {
        // The former child ended without stop(): keep its remaining output, ending its unfinished
        // last line, in front of the new child's.
        readAvailable(read_fd, kLeftoverLimit);
        if (line_start < line_buffer.size() && line_buffer.back() != '\n') line_buffer += '\n';
        if (line_start == line_buffer.size())
            dropping = false;  // the cut line ended with its child
        close(read_fd);
    }

    child_pid = pid;
    child_collected = false;
    read_fd = fds[0];
    fcntl(read_fd, F_SETFL, fcntl(read_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// Waits until the child is collected or the time is up, checking often at first, so that a child
// that ends at once is collected at once. True when the child is collected.
bool ChildPipe::waitForExit(long timeout_ms) {
    const long deadline = monotonicMs() + timeout_ms;
    long pause_ms = 1;
    for (;;) {
        const pid_t result = waitpid(child_pid, nullptr, WNOHANG);
        if (result == child_pid || (result < 0 && errno == ECHILD)) {
            // ECHILD: collected elsewhere (or SIGCHLD is ignored); it is gone all the same.
            child_collected = true;
            return true;
        }
        const long left = deadline - monotonicMs();
        if (left <= 0) return false;
        sleepMs(pause_ms < left ? pause_ms : left);
        if (pause_ms < 50) pause_ms *= 2;
    }
}

void ChildPipe::stop() {
    std::lock_guard<std::mutex> lock(mutex);
    if (child_pid > 0) {
        if (!child_collected) {
            kill(-child_pid, SIGTERM);
            if (!waitForExit(kTermGraceMs)) {
                kill(-child_pid, SIGKILL);
                waitForExit(kKillGraceMs);
            }
        }
        child_pid = -1;
        child_collected = false;
    }
    if (read_fd >= 0) {
        close(read_fd);
        read_fd = -1;
    }
    clearBuffer();
    dropping = false;
    std::string().swap(line_buffer);  // a burst of output should not keep its memory
}

void ChildPipe::clearBuffer() {
    line_buffer.clear();
    line_start = 0;
    scan_pos = 0;
}

// Appends what the pipe holds now, in large pieces, until it is empty or `limit` bytes have been
// read. True when it stopped at the limit, so more may be waiting.
bool ChildPipe::readAvailable(int fd, std::size_t limit) {
    if (line_start > 0) {
        // Drop what has been handed out before the buffer grows; only an unfinished line is left
        // when readLine() gets here, so this moves few bytes.
        line_buffer.erase(0, line_start);
        scan_pos -= line_start;
        line_start = 0;
    }
    char chunk[kReadChunk];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // end of file, no data now, or an error
        line_buffer.append(chunk, static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < sizeof chunk) return false;
        if (total >= limit) return true;
    }
}

void ChildPipe::limitLineLength(std::size_t max_bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    max_line = max_bytes;
}

std::uint64_t ChildPipe::cutLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return cut_lines;
}

// Drops the rest of a cut line. True when its line feed was found: what follows is a new line.
bool ChildPipe::skipCutRest() {
    const std::size_t size = line_buffer.size();
    const void* found = line_start < size
                            ? std::memchr(line_buffer.data() + line_start, '\n', size - line_start)
                            : nullptr;
    if (found == nullptr) {
        clearBuffer();
        return false;
    }
    line_start = static_cast<std::size_t>(static_cast<const char*>(found) - line_buffer.data()) + 1;
    scan_pos = line_start;
    dropping = false;
    if (line_start == size) clearBuffer();
    return true;
}

// The first `length` bytes of the pending line, handed out as a cut line.
std::optional<std::string> ChildPipe::cutLine(std::size_t length) {
    std::optional<std::string> line(std::in_place, line_buffer, line_start, length);
    line_start += length;
    scan_pos = line_start;
    dropping = true;
    ++cut_lines;
    skipCutRest();
    return line;
}

std::optional<std::string> ChildPipe::takeLine() {
    if (dropping && !skipCutRest()) return std::nullopt;
    const char* const data = line_buffer.data();
    const std::size_t size = line_buffer.size();
    const void* found =
        scan_pos < size ? std::memchr(data + scan_pos, '\n', size - scan_pos) : nullptr;
    if (found == nullptr) {
        scan_pos = size;
        if (max_line > 0 && size - line_start > max_line) return cutLine(max_line);
        return std::nullopt;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (max_line > 0 && end - line_start > max_line) return cutLine(max_line);
    std::size_t length = end - line_start;
    if (length > 0 && data[end - 1] == '\r') --length;
    std::optional<std::string> line(std::in_place, data + line_start, length);
    line_start = end + 1;
    scan_pos = line_start;
    if (line_start == size) clearBuffer();
    return line;
}

std::optional<std::string> ChildPipe::takeRest() {
    if (dropping) clearBuffer();  // takeLine() found no line feed: all of it belongs to a cut line
    dropping = false;
    if (line_start == line_buffer.size()) return std::nullopt;
    if (max_line > 0 && line_buffer.size() - line_start > max_line) {
        auto line = cutLine(max_line);
        dropping = false;
        clearBuffer();
        return line;
    }
    std::size_t length = line_buffer.size() - line_start;
    if (line_buffer.back() == '\r') --length;
    std::optional<std::string> line(std::in_place, line_buffer, line_start, length);
    clearBuffer();
    return line;
}

std::optional<std::string> ChildPipe::readLine() {
    std::lock_guard<std::mutex> lock(mutex);
    if (read_fd < 0) return std::nullopt;
    if (auto line = takeLine()) return line;

    readAvailable(read_fd, kReadLimit);
    if (auto line = takeLine()) return line;
    if (runningTest()) return std::nullopt;

    // The child has ended. What it wrote just before ending may have arrived after the read above,
    // so read again before the unfinished rest counts as the last line.
    for (;;) {
        const bool more = readAvailable(read_fd, kReadLimit);
        if (auto line = takeLine()) return line;
        if (!more) break;
    }
    return takeRest();
}

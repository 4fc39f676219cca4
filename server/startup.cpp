#include "startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "connection_pool.h"
#include "handler.h"
#include "http/options.h"

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "a signal handler may touch only a lock-free atomic");

namespace {
// Written to by the stop signal's handler and by connection threads that need
// the main thread: it waits on the read end.
int g_wake_pipe[2] = {-1, -1};
}  // namespace

void on_signal(int) {
    g_stop.store(true);
    // Best effort, allowed to fail: a full pipe has been written to already.
    const int saved = errno;
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = write(g_wake_pipe[1], &byte, 1);
    errno = saved;
}

std::string dirname_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string get_exe_dir(const char* invocation_name) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) {
        buf[n] = '\0';
        return dirname_of(buf);
    }
    if (getcwd(buf, sizeof(buf)) != nullptr) return buf;
    return dirname_of(invocation_name != nullptr ? invocation_name : ".");
}

App make_app(const std::string& base_dir) {
    App app;
    app.base_dir = base_dir;
    app.web_dir = base_dir + "/web";
    app.script_path = base_dir + "/orva.sh";
    app.log_path = base_dir + "/logs/orva.log";
    app.config_path = base_dir + "/config.ini";
    app.offsets_path = base_dir + "/offset_cache.txt";
    app.spectrum_path = base_dir + "/data/spectrum_live.json";
    app.peaks_path = base_dir + "/data/scan_peaks.json";
    app.sondes_dir = base_dir + "/logs/sondes";
    return app;
}

namespace {

// Installed without SA_RESTART so that a stop signal interrupts the main
// thread's wait: a service manager's stop must not wait for the next client.
void install_stop_signals() {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Each open connection holds one descriptor; a busy station must not
// stop at the default soft limit of 1024. Best effort, allowed to fail.
void raise_descriptor_limit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// The main thread sleeps here until a stop signal or a broken listening
// socket ends serving; the connection threads accept and serve. The signal
// handler writes to g_wake_pipe, so a signal that arrives just before the
// wait, or that another thread handles, still ends it. While no thread waits
// to accept (none could be started), it tries again every 100 ms.
void wait_for_stop(int wake_read) {
    while (!g_stop.load() && !connection_pool_failed()) {
        const bool no_waiter = connection_pool_has_no_waiter();
        if (no_waiter) start_connection_thread();
        pollfd p = {wake_read, POLLIN, 0};
        if (poll(&p, 1, no_waiter ? 100 : -1) > 0) {
            char drained[64];
            [[maybe_unused]] const ssize_t n = read(wake_read, drained, sizeof(drained));
        }
    }
    stop_connection_pool();
}

// Opens, binds and listens; on failure prints the reason and returns -1.
int open_listener(const Options& opt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    set_connection_timeouts(fd);
    // A connection is accepted once its request has arrived, so the thread
    // that serves it reads the request at once instead of sleeping until it
    // comes: under load that was one sleep and one wake-up per request. One
    // that sends nothing is accepted a second later anyway and dropped after
    // the receive time-out. Best effort, allowed to fail.
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof(one));

    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(opt.port & 0xffff));
    if (opt.bind == "0.0.0.0") {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, opt.bind.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "invalid bind address: %s\n", opt.bind.c_str());
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        std::perror("bind");
        close(fd);
        return -1;
    }
    // The kernel's full queue rather than 16: a burst of clients (a dashboard
    // reloading on many phones, a load test) then waits to be accepted instead
    // of having its connections dropped and retried a second or more later.
    if (listen(fd, SOMAXCONN) < 0) {
        std::perror("listen");
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int run_server(int argc, char** argv) {
    install_stop_signals();
    const Options opt = parse_options(argc, argv, get_exe_dir(argc > 0 ? argv[0] : nullptr));
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const App app = make_app(opt.base_dir);
    raise_descriptor_limit();

    const int listen_fd = open_listener(opt);
    if (listen_fd < 0) return 1;

    // Flushed at once: a service manager or a test reads these through a pipe.
    std::printf("orva-web listening on http://%s:%d\n", opt.bind.c_str(),
                static_cast<int>(opt.port));
    std::printf("base_dir=%s\n", app.base_dir.c_str());
    std::printf("web_dir=%s\n", app.web_dir.c_str());
    std::fflush(stdout);

    if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pipe");
        close(listen_fd);
        return 1;
    }
    if (!start_connection_pool(listen_fd, app, g_wake_pipe[1])) {
        close(listen_fd);
        return 1;
    }
    wait_for_stop(g_wake_pipe[0]);
    // The listening socket is closed by the process's end, which follows at
    // once, not here: a connection thread may be between its wait and its
    // accept on it, and a descriptor closed under it could by then be another
    // file's.
    return 0;
}

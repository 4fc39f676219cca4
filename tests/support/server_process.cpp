/*
 * Runs the server binary as a child process and collects its two output streams through pipes. The
 * parent has no reader thread: text moves from the pipes into the buffers when a method drains
 * them, so waiting for lines or for the exit also keeps the output flowing. The exit is reaped
 * once and remembered, after which no more signals are sent. A wrapper picks a free port, starts
 * the server on it and holds the caller until the first line of output is there.
 */
#include "server_process.h"

#include "test_emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// A copy of the binary that any user can run: the build tree may lie where
// another user cannot enter (a clone under /root). Made once, removed at exit.
class BinaryForOtherUsers {
  public:
    BinaryForOtherUsers() {
        char dir[] = "/tmp/orva-web-bin-XXXXXX";
        if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        path_ = dir_ + "/orva-web";
        std::filesystem::copy_file(ORVA_WEB_BINARY, path_);
        // mkdtemp creates the directory with mode 0700, which other users could not enter.
        chmod(dir, 0755);
        chmod(path_.c_str(), 0755);
    }
    ~BinaryForOtherUsers() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};

std::vector<std::string> with_binary(const std::vector<std::string>& args, int run_as) {
    std::vector<std::string> argv = test_emulator_prefix();
    if (run_as >= 0) {
        // Created on the first start under another user and shared by all later ones.
        static const BinaryForOtherUsers copy;
        argv.push_back(copy.path());
    } else {
        argv.push_back(ORVA_WEB_BINARY);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args, int run_as) {
    int out[2], err[2];
    // Close-on-exec keeps these ends out of other programs the test starts; a write end surviving
    // there would hold back the end of file.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const auto argv_s = with_binary(args, run_as);
    std::vector<char*> argv;
    for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Looked up before the fork. A user id without a passwd entry falls back to the same number as
    // its group.
    const passwd* user = run_as >= 0 ? getpwuid(static_cast<uid_t>(run_as)) : nullptr;
    const gid_t group = user ? user->pw_gid : static_cast<gid_t>(run_as);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close_range(3, ~0U, 0);  // the server must see only what it opens itself
        // The order matters: groups and group id are changed while the process still has the
        // privilege to do so, which setuid gives up.
        if (run_as >= 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 ||
                            setuid(static_cast<uid_t>(run_as)) != 0))
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops its write ends, so that the pipes can reach end of file once the child is
    // gone.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
}

// Waits for either stream and then reads at most 4096 bytes from each one that is ready. A hang-up
// also makes a stream ready; the read then returns 0 and adds nothing.
void ServerProcess::drain(int timeout_ms) {
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(p, 2, timeout_ms) <= 0) return;
    char buf[4096];
    if (p[0].revents != 0) {
        const ssize_t n = read(out_fd_, buf, sizeof(buf));
        if (n > 0) out_.append(buf, static_cast<size_t>(n));
    }
    if (p[1].revents != 0) {
        const ssize_t n = read(err_fd_, buf, sizeof(buf));
        if (n > 0) err_.append(buf, static_cast<size_t>(n));
    }
}

std::string ServerProcess::read_stdout_lines(int lines, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto count = [&] {
        int c = 0;
        for (char ch : out_) c += ch == '\n';
        return c;
    };
    while (count() < lines && Clock::now() < deadline) {
        // Short waits let the loop notice an exit soon, so a server that dies at start-up does not
        // use up the whole time-out.
        drain(20);
        if (!exited_) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                // Output written just before the exit may still be in the pipes; two rounds fetch
                // up to 8192 bytes of each stream.
                drain(0);
                drain(0);
                break;
            }
        }
    }
    return out_;
}

int ServerProcess::wait_exit(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited_ && Clock::now() < deadline) {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            // A server killed by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        // Reading while waiting matters: a full pipe would block the server in its write and it
        // would never reach its exit.
        drain(10);
    }
    for (int i = 0; i < 8; ++i) drain(0);
    return exited_ ? status_ : -1;
}

std::string ServerProcess::out() {
    drain(0);
    return out_;
}

std::string ServerProcess::err() {
    drain(0);
    return err_;
}

void ServerProcess::signal(int sig) {
    if (!exited_) kill(pid_, sig);
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which asks the kernel to choose one; getsockname then
    // tells which.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

RunningServer::RunningServer(const std::string& station_dir, std::vector<std::string> extra,
                             int run_as)
    : port_(free_port()),
      proc_(
          [&] {
              // Uses port_, which is declared before proc_ in the class and therefore already has
              // its value.
              std::vector<std::string> args{"-bind", "127.0.0.1", "-port", std::to_string(port_),
                                            "-dir",  station_dir};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }(),
          run_as) {
    startup_ = proc_.read_stdout_lines(1);
    // No line feed means that the server exited or stayed silent until the time-out. The throw
    // still destroys proc_, which kills a child that is left.
    if (startup_.find('\n') == std::string::npos)
        throw std::runtime_error("orva-web did not start: " + proc_.err());
}

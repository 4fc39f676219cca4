#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// The real orva-web binary, started with the given arguments. Standard output
// and standard error are captured. The destructor kills what still runs.
class ServerProcess {
  public:
    // run_as: a user id to run the server as (the test must be root), or -1.
    explicit ServerProcess(const std::vector<std::string>& args, int run_as = -1);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output until it holds `lines` lines (or the time-out).
    std::string read_stdout_lines(int lines, int timeout_ms = 10000);
    // Waits for the exit; the exit status, 128+signal when killed, -1 on time-out.
    int wait_exit(int timeout_ms = 10000);
    // Everything the process wrote so far (reads what is pending without waiting).
    std::string out();
    std::string err();

    void signal(int sig);

  private:
    void drain(int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

// A port on 127.0.0.1 that nobody listened on a moment ago.
int free_port();

// A running orva-web on 127.0.0.1 serving the given station directory; its
// start-up lines have been read.
class RunningServer {
  public:
    explicit RunningServer(const std::string& station_dir, std::vector<std::string> extra = {},
                           int run_as = -1);
    int port() const { return port_; }
    ServerProcess& process() { return proc_; }
    const std::string& startup() const { return startup_; }

  private:
    int port_;
    ServerProcess proc_;
    std::string startup_;
};

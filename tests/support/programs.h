#pragma once
// Helpers of the example tests: whole JSON records, the processes left in a
// directory, and a program of this build started in the background.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Whether `text` is exactly one JSON object (white space around it allowed).
// Bytes from 0x80 up pass inside strings as they are.
bool is_json_object(const std::string& text);

// The lines of a file, without their line feeds; a last line without one
// comes as it is.
std::vector<std::string> read_lines(const std::string& path);

// Live processes (zombies do not count) whose working directory is `dir` or
// lies below it.
std::vector<pid_t> processes_in(const std::string& dir);

// Polls `done` every 50 ms until it holds or `timeout_ms` has passed.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// A program of this build run in the background, through the emulator in a
// cross build, with standard output and standard error going to `out_file`
// and no other descriptor of the test but `pass_fd`, which it gets as
// descriptor 3.
class Program {
  public:
    Program(const std::string& binary, const std::vector<std::string>& args,
            const std::string& out_file, int pass_fd = -1);
    ~Program();  // kills and reaps what still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig);
    // The exit status, 128 + signal when killed, -1 when still running after
    // `timeout_ms`.
    int wait_exit(int timeout_ms);

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

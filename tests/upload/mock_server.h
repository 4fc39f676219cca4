#pragma once
// A mock server of this folder (a Python script) started on 127.0.0.1 for one
// test and killed at its end.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class MockServer {
  public:
    // Runs `python3 SCRIPT ARGS...` and reads the port it prints first.
    MockServer(const std::string& script, const std::vector<std::string>& args);
    ~MockServer();
    MockServer(const MockServer&) = delete;
    MockServer& operator=(const MockServer&) = delete;

    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Polls `done` every 20 ms for at most `seconds`; its last answer.
bool wait_until(const std::function<bool()>& done, double seconds);

// The lines of a file, none when it is missing.
std::vector<std::string> file_lines(const std::string& path);

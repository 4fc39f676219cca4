#pragma once
// Start-up of orva-web: options, station directory, listening socket and the
// accept loop.
#include <atomic>
#include <string>

// Set by the SIGINT/SIGTERM handler, read by the main thread while it waits.
// The handler may run on any thread, so the flag is a lock-free atomic:
// volatile sig_atomic_t is safe only within the thread the signal landed on.
extern std::atomic<bool> g_stop;

void on_signal(int signal_number);

// Directory part of a path: "/opt/st/orva-web" -> "/opt/st", "orva-web" -> ".",
// "/orva-web" -> "/", "a/b/" -> "a/b".
std::string dirname_of(const std::string& path);

// The default station directory: the directory holding the running executable.
std::string get_exe_dir(const char* invocation_name);

// The whole program: returns the exit status.
int run_server(int argc, char** argv);

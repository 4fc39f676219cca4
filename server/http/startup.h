#pragma once
// Start-up of orva-web: options, station directory, listening socket and the
// accept loop.
#include <csignal>
#include <string>

// Set to 1 by the SIGINT/SIGTERM handler, read by the accept loop.
extern volatile std::sig_atomic_t g_stop;

void on_signal(int signal_number);

// Directory part of a path: "/opt/st/orva-web" -> "/opt/st", "orva-web" -> ".",
// "/orva-web" -> "/", "a/b/" -> "a/b".
std::string dirname_of(const std::string& path);

// The default station directory: the directory holding the running executable.
std::string get_exe_dir(const char* invocation_name);

// The whole program: returns the exit status.
int run_server(int argc, char** argv);

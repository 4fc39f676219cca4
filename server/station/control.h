#pragma once
// Running the station's control script through the shell.
#include <string>

// One word for /bin/sh: the text in single quotes, each single quote inside
// written as '\'' ("it's" gives 'it'\''s'). Every other byte is kept as is.
std::string shell_quote(const std::string& text);

// Runs `command` with /bin/sh, its standard error joined to its standard
// output, and waits until it has closed its output and been reaped. Returns
// the output, every byte of it. *result is the exit code when the shell
// exited, the raw wait status when it was killed by a signal, and -1 when the
// shell could not be started (the output is then "popen failed").
std::string run_cmd(const std::string& command, int* result);

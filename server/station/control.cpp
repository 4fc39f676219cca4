#include "station/control.h"

#include <stdio.h>

#include <cerrno>

namespace {

// Reaps the shell even when reading its output fails half-way.
struct PipeGuard {
    FILE* pipe;
    ~PipeGuard() {
        if (pipe != nullptr) pclose(pipe);
    }
};

}  // namespace

std::string shell_quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string run_cmd(const std::string& command, int* result) {
    const std::string line = command + " 2>&1";
    // "e": the read end is close-on-exec, so neither this script nor a
    // concurrent one hands it on to the decoders it leaves running.
    FILE* pipe = popen(line.c_str(), "re");
    if (pipe == nullptr) {
        *result = -1;
        return "popen failed";
    }
    PipeGuard guard{pipe};
    std::string out;
    char buf[4096];
    // fread rather than fgets: a NUL byte in the output is kept, not taken for
    // the end of the piece.
    for (;;) {
        const size_t n = fread(buf, 1, sizeof(buf), pipe);
        out.append(buf, n);
        if (n < sizeof(buf)) {
            if (ferror(pipe) && errno == EINTR) {
                clearerr(pipe);
                continue;
            }
            break;
        }
    }
    guard.pipe = nullptr;
    const int w = pclose(pipe);
    *result = (w & 0x7f) == 0 ? (w >> 8) & 0xff : w;
    return out;
}

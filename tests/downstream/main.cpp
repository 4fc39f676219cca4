// Parses one decoder line and reads one line from a command: what a receiver
// does, built against the installed headers and libraries only.
#include <chrono>
#include <cstdio>
#include <thread>

#include "childpipe.h"
#include "framereader.h"

int main() {
    FrameReader reader;
    const auto frame = reader.parseLine(
        R"({"type":"RS41","id":"S1234567","frame":42,"lat":48.1,"lon":11.5,"alt":1234.5})", 403.0,
        "sdr0");
    if (!frame || frame->serial.empty() || frame->frame != 42) {
        std::puts("parse failed");
        return 1;
    }
    ChildPipe pipe;
    if (!pipe.start("echo decoder-ready")) return 2;
    for (int i = 0; i < 500; ++i) {
        if (const auto line = pipe.readLine()) {
            std::printf("%s %s %s\n", frame->serial.c_str(), frame->type.c_str(), line->c_str());
            return *line == "decoder-ready" ? 0 : 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 4;
}

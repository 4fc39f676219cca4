// Records a second through the receiver's line → record path on one core:
// a decoder's JSON line parsed by the channel's FrameReader, made a record
// and appended with one write to its sonde's log (open, write, close), as
// the receiver does for every frame. Beside it, in the same run, the parse
// alone and the bare append of a record of the same size, to show where the
// time goes. The logs lie in a directory under $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "receiver/append.h"
#include "receiver/receiver.h"
#include "receiver/record.h"

namespace {

// Frames of ten sondes in turn, as one busy channel would hear them.
std::vector<std::string> decoder_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        char line[512];
        std::snprintf(line, sizeof(line),
                      R"({"type":"RS41","subtype":"RS41-SGP","id":"S%07d","frame":%d,)"
                      R"("datetime":"2024-05-01T10:%02d:%02dZ","lat":48.%05d,"lon":11.%05d,)"
                      R"("alt":%d.5,"vel_h":3.2,"heading":110.0,"vel_v":5.1,"temp":-12.5,)"
                      R"("humidity":45.0,"pressure":850.25,"batt":2.9,"sats":9,"freq":403.5})",
                      1234560 + i % 10, 4000 + i, (i / 60) % 60, i % 60, 13712 + i, 57560 + i,
                      500 + 5 * i);
        lines.push_back(line);
    }
    return lines;
}

struct Scratch {
    std::string dir;
    Scratch() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orva-bench-XXXXXX";
        dir = mkdtemp(pattern.data()) ? pattern : "";
        std::filesystem::create_directories(dir + "/logs/sondes");
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_LineToRecord(benchmark::State& state) {
    const auto lines = decoder_lines();
    Scratch scratch;
    const StationLog log(scratch.dir + "/logs/orva.log");
    RecordFiles files;
    const std::vector<FrameHandler> handlers;
    ChannelConfig config;
    config.name = "1";
    config.mhz = 403.5;
    config.command = "bench";
    ChannelLines channel(config, scratch.dir + "/logs/sondes", files, log, handlers);
    std::size_t i = 0;
    for (auto _ : state) {
        channel.take(lines[i]);
        if (++i == lines.size()) i = 0;
    }
    if (channel.frames() != static_cast<long>(state.iterations()))
        state.SkipWithError("a line did not become a record");
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseOnly(benchmark::State& state) {
    const auto lines = decoder_lines();
    FrameReader reader;
    std::size_t i = 0;
    for (auto _ : state) {
        auto frame = reader.parseLine(lines[i], 403.5, "1");
        benchmark::DoNotOptimize(frame);
        if (++i == lines.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseAndRecordText(benchmark::State& state) {
    const auto lines = decoder_lines();
    FrameReader reader;
    std::size_t i = 0;
    for (auto _ : state) {
        auto frame = reader.parseLine(lines[i], 403.5, "1");
        auto record = sonde_record(*frame, 403.5);
        benchmark::DoNotOptimize(record);
        if (++i == lines.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// open, one write, close of a record-sized line: the floor of the file
// system under the path.
void BM_BareAppend(benchmark::State& state) {
    Scratch scratch;
    const std::string record(330, 'x');
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i)
        paths.push_back(scratch.dir + "/logs/sondes/S" + std::to_string(i) + ".json");
    std::size_t i = 0;
    for (auto _ : state) {
        const int fd = open(paths[i].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(write(fd, record.data(), record.size()));
        close(fd);
        if (++i == paths.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LineToRecord)->MinTime(2.0);
BENCHMARK(BM_ParseOnly);
BENCHMARK(BM_ParseAndRecordText);
BENCHMARK(BM_BareAppend)->MinTime(2.0);
BENCHMARK_MAIN();

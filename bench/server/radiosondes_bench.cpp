// The radiosonde summary over a station that has run for a year, against the
// floor of reading and counting the same files (grep -c '{', its output in a
// file: with /dev/null GNU grep stops at the first match) and against the
// literal reading that looks up every record. grep runs in the C locale, its
// fastest. The summary as served remembers the logs between requests: it is
// timed on a first request (nothing remembered), on a request after one
// with nothing changed, and after one record was appended to each of 50 logs
// a tick before (the appended records are cut off again at the end); the
// full reading is the server's reading without that memory.
//
//   orva-bench-radiosondes [--station=DIR] [--files=N] [--records=N] [benchmark flags]
//
// The station is generated into DIR (default /tmp/orva-bench-station) unless
// it already holds one of the same shape.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "real_time_reporter.h"
#include "station/radiosondes.h"
#include "station/station_api.h"
#include "station_generator.h"

namespace {

std::string g_station = "/tmp/orva-bench-station";
StationShape g_shape;

std::string shape_text(const StationShape& s) {
    return std::to_string(s.files) + " " + std::to_string(s.records) + " " +
           std::to_string(s.seed) + "\n";
}

void ensure_station() {
    const std::string stamp = g_station + "/station-shape";
    std::ifstream in(stamp);
    std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (have == shape_text(g_shape)) return;
    std::filesystem::remove_all(g_station + "/logs/sondes");
    std::fprintf(stderr, "generating %d files of %d records in %s ...\n", g_shape.files,
                 g_shape.records, g_station.c_str());
    const auto bytes = generate_station(g_station, g_shape);
    std::fprintf(stderr, "%.1f MB written\n", bytes / 1e6);
    std::ofstream(stamp) << shape_text(g_shape);
}

std::string grep_command() {
    return "LC_ALL=C grep -c '{' " + g_station + "/logs/sondes/*.json > " + g_station +
           "/grep-count.txt";
}

void BM_GrepCountFloor(benchmark::State& state) {
    const std::string cmd = grep_command();
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("grep failed");
    }
}

std::string sondes_dir() {
    return g_station + "/logs/sondes";
}

void BM_FullReading(benchmark::State& state) {
    const std::string dir = sondes_dir();
    SondeRecordScanner scanner;
    for (auto _ : state) {
        const std::string out =
            radiosondes_json_with(dir, [&scanner](int fd) { return scanner.scan(fd); });
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_FirstRequest(benchmark::State& state) {
    const std::string dir = sondes_dir();
    size_t bytes = 0;
    for (auto _ : state) {
        SondeLogMemory memory;
        const std::string out = radiosondes_json_remembering(dir, memory);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_Unchanged(benchmark::State& state) {
    const App app = make_app(g_station);
    radiosondes_json(app);
    for (auto _ : state) {
        const std::string out = radiosondes_json(app);
        benchmark::DoNotOptimize(out.data());
    }
    if (app.sonde_logs->counts().whole != app.sonde_logs->size())
        state.SkipWithError("a log was read again");
}

// Fifty logs, each with its last record to append again and its size.
struct GrowingLog {
    std::string path;
    std::string record;
    off_t size;
};

std::vector<GrowingLog> fifty_logs() {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(sondes_dir()))
        if (e.path().extension() == ".json" && e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<GrowingLog> logs;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        std::string line, last;
        while (std::getline(in, line))
            if (line.find('{') != std::string::npos) last = line;
        if (last.empty()) continue;
        logs.push_back({p, last + "\n", static_cast<off_t>(std::filesystem::file_size(p))});
        if (logs.size() == 50) break;
    }
    return logs;
}

void append(const GrowingLog& log) {
    const int fd = open(log.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, log.record.data(), log.record.size()) < 0) std::perror(log.path.c_str());
    close(fd);
}

void BM_After50Appends(benchmark::State& state) {
    const std::vector<GrowingLog> logs = fifty_logs();
    const App app = make_app(g_station);
    radiosondes_json(app);
    const auto counts = app.sonde_logs->counts();
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& log : logs) append(log);
        // A station's requests come seconds apart, past the time after which
        // a reading is kept: one taken at once after the appends is answered
        // but not kept, and the next would read on from further back.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        state.ResumeTiming();
        const std::string out = radiosondes_json(app);
        benchmark::DoNotOptimize(out.data());
    }
    for (const auto& log : logs) {
        if (truncate(log.path.c_str(), log.size) != 0) std::perror(log.path.c_str());
    }
    const auto after = app.sonde_logs->counts();
    state.counters["grown_per_request"] =
        static_cast<double>(after.grown - counts.grown) / static_cast<double>(state.iterations());
    state.counters["whole_per_request"] =
        static_cast<double>(after.whole - counts.whole) / static_cast<double>(state.iterations());
}

void BM_RadiosondesJsonLiteral(benchmark::State& state) {
    const std::string dir = g_station + "/logs/sondes";
    for (auto _ : state) {
        const std::string out = radiosondes_json_with(dir, scan_sonde_records_literal);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_GrepCountFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FullReading)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Unchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_After50Appends)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_RadiosondesJsonLiteral)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The console report, then each summary's time as a multiple of the floor.
class RatioReporter : public RealTimeReporter {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        double floor = 0;
        for (const auto& [name, t] : seconds_)
            if (name.rfind("BM_GrepCountFloor", 0) == 0) floor = t;
        if (floor <= 0) return;
        for (const auto& [name, t] : seconds_)
            std::printf("%-40s %7.3f x grep floor\n", name.c_str(), t / floor);
    }
};

}  // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--station=", 0) == 0)
            g_station = a.substr(10);
        else if (a.rfind("--files=", 0) == 0)
            g_shape.files = std::atoi(a.c_str() + 8);
        else if (a.rfind("--records=", 0) == 0)
            g_shape.records = std::atoi(a.c_str() + 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ensure_station();
    // Warm the page cache before anything is timed, and let a tick pass
    // after the last change of the logs, as on a station between requests.
    std::system(grep_command().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

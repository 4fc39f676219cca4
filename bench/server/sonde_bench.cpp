// /api/sonde on one radiosonde's log of 8,000 records and of 160,000 records
// (a flight received once a second), against the floor of reading and
// counting the same file (grep -c '{', in the C locale, its output in a
// file: with /dev/null GNU grep stops at the first match). After the timings
// it prints each answer's time as a multiple of grep's over the same file,
// and the peak memory (max RSS) of a fresh process answering once for each
// log: reading in one pass with thinning, both should be the same.
//
//   orva-bench-sonde [--dir=DIR] [benchmark flags]
//
// The logs are generated into DIR (default /tmp/orva-bench-sonde) unless they
// are already there.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "flight/answers/sonde_api.h"
#include "http/http.h"
#include "real_time_reporter.h"
#include "station_generator.h"

namespace {

namespace fs = std::filesystem;

std::string g_dir = "/tmp/orva-bench-sonde";
const int kSizes[] = {8000, 160000};

std::string station_of(int records) {
    return g_dir + "/station-" + std::to_string(records);
}

// The one log of a generated station, as its serial.
std::string serial_in(const std::string& station) {
    for (const auto& e : fs::directory_iterator(station + "/logs/sondes")) {
        const std::string name = e.path().filename().string();
        return name.substr(0, name.size() - 5);
    }
    return "";
}

void ensure_station(int records) {
    const std::string station = station_of(records);
    if (fs::exists(station + "/logs/sondes") && !serial_in(station).empty()) return;
    fs::remove_all(station);
    StationShape shape;
    shape.files = 1;
    shape.records = records;
    std::fprintf(stderr, "generating a log of %d records in %s ...\n", records, station.c_str());
    generate_station(station, shape);
    // The demo's station position, so range and bearing are computed too.
    std::FILE* f = std::fopen((station + "/config.ini").c_str(), "w");
    if (f) {
        std::fputs("[station]\nlatitude = 48.1372\nlongitude = 11.5756\naltitude_m = 520\n", f);
        std::fclose(f);
    }
}

std::string grep_command(int records) {
    const std::string station = station_of(records);
    return "LC_ALL=C grep -c '{' " + station + "/logs/sondes/*.json > " + station +
           "/grep-count.txt";
}

void BM_GrepCountFloor(benchmark::State& state) {
    const std::string cmd = grep_command(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("grep failed");
    }
}

void BM_SondeJson(benchmark::State& state) {
    const std::string station = station_of(static_cast<int>(state.range(0)));
    const App app = make_app(station);
    const std::string query = "serial=" + serial_in(station);
    size_t bytes = 0;
    for (auto _ : state) {
        const Response r = sonde_response(app, query);
        if (r.status != 200) state.SkipWithError("no answer");
        bytes = r.body.size();
        benchmark::DoNotOptimize(r.body.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_GrepCountFloor)->Arg(8000)->Arg(160000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SondeJson)->Arg(8000)->Arg(160000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, then each answer's time as a multiple of the floor
// over the same log.
class RatioReporter : public RealTimeReporter {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const int n : kSizes) {
            const std::string arg = "/" + std::to_string(n) + "/real_time";
            const auto floor = seconds_.find("BM_GrepCountFloor" + arg);
            const auto sonde = seconds_.find("BM_SondeJson" + arg);
            if (floor == seconds_.end() || sonde == seconds_.end() || floor->second <= 0) continue;
            std::printf("%7d records: /api/sonde %8.2f ms, %5.2f x grep floor (%.2f ms)\n", n,
                        sonde->second, sonde->second / floor->second, floor->second);
        }
    }
};

// The high-water mark of this process's resident memory (KiB).
long own_peak_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    }
    std::fclose(f);
    return kib;
}

// Peak resident memory (KiB) of a fresh run of this program answering once
// for `station` (empty: only starting and ending), as the run itself reads
// it at its end (a count taken by the parent would include what the parent
// held when it started the run).
long peak_kib_of_one_answer(const std::string& station) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string cmd = "'" + self + "' '--answer-once=" + station + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    long kib = -1;
    if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    return pclose(p) == 0 ? kib : -1;
}

int answer_once(const std::string& station) {
    if (!station.empty()) {
        const Response r = sonde_response(make_app(station), "serial=" + serial_in(station));
        if (r.status != 200 || r.body.empty()) return 1;
    }
    std::printf("%ld\n", own_peak_kib());
    return 0;
}

void print_peak_memory() {
    std::printf("peak memory (max RSS of one answer in a fresh process):\n");
    std::printf("%18s %8ld KiB\n", "start and exit", peak_kib_of_one_answer(""));
    for (const int n : kSizes) {
        const std::string station = station_of(n);
        const auto bytes = fs::file_size(station + "/logs/sondes/" + serial_in(station) + ".json");
        std::printf("%7d records %8ld KiB (log of %.1f MB)\n", n, peak_kib_of_one_answer(station),
                    static_cast<double>(bytes) / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--answer-once=", 0) == 0) return answer_once(a.substr(14));
        if (a.rfind("--dir=", 0) == 0)
            g_dir = a.substr(6);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const int n : kSizes) {
        ensure_station(n);
        // Warm the page cache before anything is timed.
        std::system(grep_command(n).c_str());
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_peak_memory();
    benchmark::Shutdown();
    return 0;
}

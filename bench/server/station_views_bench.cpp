// The overview (/api/overview) and the coverage (/api/coverage) over a
// station that has run for a year, against the floor of reading and
// counting the same files (grep -c '{', as in the summary's benchmark), each
// on a first request (nothing remembered), on a request after one with
// nothing changed (and the same asked with the last answer's tag, answered
// 304), and after one record was appended to each of 50 logs
// (cut off again at the end); then the memory both keep for the station.
//
// The station's logs are moved in time so that all of them fall in the
// last 720 hours, the longest period the overview shows: it reads the 200
// newest (its most) and counts the rest, the most work it can have. The
// appended logs are 50 of those 200. The station is generated into its own
// directory (default /tmp/orva-bench-views), as its times are changed.
//
//   orva-bench-station-views [--station=DIR] [benchmark flags]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "flight/answers/coverage_api.h"
#include "flight/answers/overview_api.h"
#include "real_time_reporter.h"
#include "station_generator.h"

namespace {

std::string g_station = "/tmp/orva-bench-views";
const StationShape kShape;
const char kQuery[] = "hours=720";

std::string sondes_dir() {
    return g_station + "/logs/sondes";
}

std::string grep_command() {
    return "LC_ALL=C grep -c '{' " + sondes_dir() + "/*.json > " + g_station + "/grep-count.txt";
}

// The logs, newest first.
std::vector<std::string> logs_newest_first() {
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> logs;
    for (const auto& e : std::filesystem::directory_iterator(sondes_dir()))
        if (e.path().extension() == ".json") logs.emplace_back(e.last_write_time(), e.path());
    std::sort(logs.rbegin(), logs.rend());
    std::vector<std::string> out;
    for (auto& l : logs) out.push_back(std::move(l.second));
    return out;
}

// Generated once; its logs then spread over the last 700 hours, the newest
// an hour ago, in the order they were launched.
void ensure_station() {
    const std::string stamp = g_station + "/station-shape";
    std::ifstream in(stamp);
    std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string want = std::to_string(kShape.files) + " " + std::to_string(kShape.records) +
                             " " + std::to_string(kShape.seed) + " views\n";
    if (have != want) {
        std::filesystem::remove_all(sondes_dir());
        std::fprintf(stderr, "generating %d files of %d records in %s ...\n", kShape.files,
                     kShape.records, g_station.c_str());
        const auto bytes = generate_station(g_station, kShape);
        std::fprintf(stderr, "%.1f MB written\n", bytes / 1e6);
        std::ofstream(g_station + "/config.ini")
            << "[station]\nlatitude = 48.5\nlongitude = 11.5\naltitude_m = 500\n";
        std::ofstream(stamp) << want;
    }
    const std::vector<std::string> logs = logs_newest_first();
    const std::time_t now = std::time(nullptr);
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::time_t t =
            now - 3600 -
            static_cast<std::time_t>(i) * 700 * 3600 / static_cast<std::time_t>(logs.size());
        const timespec times[2] = {{t, 0}, {t, 0}};
        utimensat(AT_FDCWD, logs[i].c_str(), times, 0);
    }
}

void BM_GrepCountFloor(benchmark::State& state) {
    const std::string cmd = grep_command();
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("grep failed");
    }
}

using Answer = std::string (*)(const App&);
std::string overview(const App& app) {
    return overview_response(app, kQuery).body;
}
std::string coverage(const App& app) {
    return coverage_response(app).body;
}

void first_request(benchmark::State& state, Answer answer) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const App app = make_app(g_station);
        const std::string out = answer(app);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

template <class Memory>
void unchanged(benchmark::State& state, Answer answer, std::shared_ptr<Memory> App::*memory) {
    const App app = make_app(g_station);
    answer(app);
    const auto before = ((app).*memory)->counts();
    for (auto _ : state) {
        const std::string out = answer(app);
        benchmark::DoNotOptimize(out.data());
    }
    const auto after = ((app).*memory)->counts();
    if (after.whole != before.whole || after.grown != before.grown)
        state.SkipWithError("a log was read again");
}

struct GrowingLog {
    std::string path;
    std::string record;
    off_t size;
};

// The 50 newest logs, each with its last record to append again.
std::vector<GrowingLog> fifty_logs() {
    std::vector<GrowingLog> logs;
    for (const auto& p : logs_newest_first()) {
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

template <class Memory>
void after_50_appends(benchmark::State& state, Answer answer,
                      std::shared_ptr<Memory> App::*memory) {
    const std::vector<GrowingLog> logs = fifty_logs();
    std::vector<struct stat> times(logs.size());
    for (std::size_t i = 0; i < logs.size(); ++i) stat(logs[i].path.c_str(), &times[i]);
    const App app = make_app(g_station);
    answer(app);
    const auto before = ((app).*memory)->counts();
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& log : logs) {
            const int fd = open(log.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0) continue;
            if (write(fd, log.record.data(), log.record.size()) < 0) std::perror("append");
            close(fd);
        }
        state.ResumeTiming();
        const std::string out = answer(app);
        benchmark::DoNotOptimize(out.data());
    }
    // Cut off again, with their times as they were.
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (truncate(logs[i].path.c_str(), logs[i].size) != 0) std::perror("truncate");
        const timespec t[2] = {times[i].st_atim, times[i].st_mtim};
        utimensat(AT_FDCWD, logs[i].path.c_str(), t, 0);
    }
    const auto after = ((app).*memory)->counts();
    const double n = static_cast<double>(state.iterations());
    state.counters["grown_per_request"] = static_cast<double>(after.grown - before.grown) / n;
    state.counters["whole_per_request"] = static_cast<double>(after.whole - before.whole) / n;
}

void BM_OverviewFirstRequest(benchmark::State& s) {
    first_request(s, overview);
}
void BM_OverviewUnchanged(benchmark::State& s) {
    unchanged(s, overview, &App::overview_logs);
}
void BM_OverviewAfter50Appends(benchmark::State& s) {
    after_50_appends(s, overview, &App::overview_logs);
}
void BM_CoverageFirstRequest(benchmark::State& s) {
    first_request(s, coverage);
}
void BM_CoverageUnchanged(benchmark::State& s) {
    unchanged(s, coverage, &App::coverage_logs);
}
void BM_CoverageAfter50Appends(benchmark::State& s) {
    after_50_appends(s, coverage, &App::coverage_logs);
}

// An unchanged answer asked with the tag of the last one, as the dashboard
// asks: a 304, built from the listing and the station alone.
void tagged_unchanged(benchmark::State& state,
                      const std::function<Response(const App&, const std::string*)>& ask) {
    const App app = make_app(g_station);
    const Response first = ask(app, nullptr);
    if (first.etag.empty()) return state.SkipWithError("the first answer has no tag");
    for (auto _ : state) {
        const Response r = ask(app, &first.etag);
        if (r.status != 304) return state.SkipWithError("not answered 304");
        benchmark::DoNotOptimize(r.etag.data());
    }
}
void BM_OverviewUnchangedTagged(benchmark::State& s) {
    tagged_unchanged(s, [](const App& app, const std::string* tag) {
        return overview_response(app, kQuery,
                                 tag ? std::optional<std::string>(*tag) : std::nullopt);
    });
}
void BM_CoverageUnchangedTagged(benchmark::State& s) {
    tagged_unchanged(s, [](const App& app, const std::string* tag) {
        return coverage_response(app, tag ? std::optional<std::string>(*tag) : std::nullopt);
    });
}

BENCHMARK(BM_GrepCountFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OverviewFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OverviewUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OverviewUnchangedTagged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OverviewAfter50Appends)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CoverageFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CoverageUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CoverageUnchangedTagged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CoverageAfter50Appends)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The heap both memories hold once they know every log: what malloc has
// handed out after the first requests, less what it had before.
void report_memory() {
    const std::size_t before = mallinfo2().uordblks;
    {
        const App app = make_app(g_station);
        overview(app);
        coverage(app);
        const std::size_t held = mallinfo2().uordblks - before;
        std::printf(
            "memory of both remembered states (%zu overview and %zu coverage logs): "
            "%.2f MiB\n",
            app.overview_logs->size(), app.coverage_logs->size(), held / 1048576.0);
    }
}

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
    // The appended logs were cut back a moment ago: let a tick pass, or
    // they are read without being remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    report_memory();
    return 0;
}

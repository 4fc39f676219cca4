// One radiosonde's flight over a log built from the input.
//  - The line reader with a buffer of 1 to 64 bytes gives the same lines
//    (cut to 64 KiB) and the same record flags as a plain split at line
//    feeds, so that lines and reads fall across every buffer edge.
//  - The flight read with that buffer gives the same answer, byte for byte,
//    as the plain reading that looks every member up on the whole line.
//  - /api/sonde answers 200 with strict JSON whose members come in their
//    order, counts every record, and holds no more points than asked for.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "flight/answers/sonde_api.h"
#include "flight/flight_log.h"
#include "flight/log/log_lines.h"
#include "json_value.h"
#include "reference_flight_log.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& got) {
    std::fprintf(stderr, "%s\n  got: %s\n", what, got.c_str());
    std::abort();
}

std::string g_station;
// As the station's config.ini gives it.
const StationPosition kStation{{48.1, 11.5}, 500};

App make_station() {
    char tmpl[] = "/tmp/orva-fuzz-sonde-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    g_station = tmpl;
    std::filesystem::create_directories(g_station + "/logs/sondes");
    std::FILE* f = std::fopen((g_station + "/config.ini").c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs("[station]\nlatitude = 48.1\nlongitude = 11.5\naltitude_m = 500\n", f);
    std::fclose(f);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_station, ec);
    });
    return make_app(g_station);
}

struct Line {
    std::string head;  // the first 64 KiB
    bool is_record;
};

std::vector<Line> split_lines(const std::string& text) {
    std::vector<Line> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        out.push_back(
            {line.substr(0, LogLines::kLookupBytes), line.find('{') != std::string::npos});
        start = end + 1;
    }
    return out;
}

std::vector<Line> read_lines(int fd, size_t buffer) {
    std::vector<Line> out;
    LogLines lines(fd, buffer);
    std::string_view line;
    bool is_record;
    while (lines.next(line, is_record)) out.push_back({std::string(line), is_record});
    return out;
}

void check_answer(const std::string& answer, size_t max_points, size_t records) {
    const auto v = JsonReader::parse(answer);
    static const char* const kMembers[] = {
        "serial",       "type",    "frames",      "positions",    "skipped", "size",
        "modified",     "station", "points",      "first",        "last",    "highest",
        "max_range_km", "burst",   "ascent_rate", "descent_rate", "phase",   "prediction"};
    const size_t count = sizeof(kMembers) / sizeof(kMembers[0]);
    if (!v || v->kind != JsonValue::Object || v->members.size() != count)
        fail("not a flight", answer);
    for (size_t i = 0; i < count; ++i) {
        if (v->members[i].first != kMembers[i]) fail("members out of order", answer);
    }
    if (v->members[2].second.text != std::to_string(records)) fail("records miscounted", answer);
    const auto& points = v->members[8].second;
    if (points.kind != JsonValue::Array || points.items.size() > max_points)
        fail("too many points", answer);
    const long positions = std::atol(v->members[3].second.text.c_str());
    const long skipped = std::atol(v->members[4].second.text.c_str());
    if (positions < 0 || skipped < 0 || static_cast<size_t>(positions + skipped) != records)
        fail("positions and skipped do not add up", answer);
    if ((positions == 0) != points.items.empty()) fail("points without positions", answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const App app = make_station();
    FuzzedDataProvider in(data, size);
    const size_t buffer = in.ConsumeIntegralInRange<size_t>(1, 64);
    const size_t max_points = in.ConsumeIntegralInRange<size_t>(3, 12);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const std::string path = app.sondes_dir + "/S.json";
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    close(out);

    const std::vector<Line> want = split_lines(text);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::vector<Line> got = read_lines(fd, buffer);
    close(fd);
    if (got.size() != want.size()) fail("line count differs", std::to_string(got.size()));
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].head != want[i].head || got[i].is_record != want[i].is_record)
            fail("a line differs", got[i].head);
    }

    const int flight_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const FlightLog flight =
        read_flight_log(flight_fd, max_points, kStation.where, nullptr, buffer);
    close(flight_fd);
    const std::string plain =
        flight_answer(reference_flight_log(text, max_points, kStation.where), kStation);
    if (flight_answer(flight, kStation) != plain) fail("differs from the plain reading", plain);

    const Response r = sonde_response(app, "serial=S&points=" + std::to_string(max_points));
    if (r.status != 200) fail("no answer", r.body);
    const size_t records = static_cast<size_t>(
        std::count_if(want.begin(), want.end(), [](const Line& l) { return l.is_record; }));
    check_answer(r.body, max_points, records);
    return 0;
}

#include "flight/answers/coverage_api.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "flight/answers/sonde_api.h"
#include "flight/answers/sonde_json.h"
#include "flight/log/gathered_lines.h"
#include "flight/log/track_record.h"
#include "http/conditional.h"
#include "station/answer_tag.h"
#include "station/file_times.h"
#include "station/sonde_log_listing.h"

namespace {

const char kNoStation[] = "{\"sectors\":[],\"message\":\"no station position in config.ini\"}";

// What the remembered sector maxima were measured from.
std::string key_of(const geo::LatLon& station) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.17g,%.17g", station.lat, station.lon);
    return buf;
}

}  // namespace

std::shared_ptr<CoverageMemory> new_coverage_memory() {
    return std::make_shared<CoverageMemory>();
}

Response coverage_response(const App& app, const std::optional<std::string>& if_none_match) {
    const timespec moment = read_moment();
    const auto station = station_of(app);
    if (!station) {
        const auto etag = AnswerTag("coverage without a station", moment).tag();
        if (auto unchanged = not_modified(if_none_match, etag)) return std::move(*unchanged);
        return tagged({200, "application/json", kNoStation}, etag);
    }
    const SondeLogListing listing(app.sondes_dir);
    // The listing's order is the file system's: the tag takes the logs by name.
    std::vector<const ListedLog*> by_name;
    for (const ListedLog& log : listing.logs()) by_name.push_back(&log);
    std::sort(by_name.begin(), by_name.end(),
              [](const ListedLog* a, const ListedLog* b) { return a->name < b->name; });
    AnswerTag tag("coverage", moment);
    tag.add(station_json(station));
    for (const ListedLog* log : by_name) {
        tag.add(log->name);
        tag.add_file(log->st);
    }
    const auto etag = tag.tag();
    if (auto unchanged = not_modified(if_none_match, etag)) return std::move(*unchanged);

    const geo::LatLon where = station->where;
    const geo::DistanceOrder order(where);
    const auto read = [order](int fd, off_t from, const LogCoverage& before) {
        RecordReader records;
        auto g = gather_lines(fd, from, before, [&](LogCoverage& c, std::string_view line) {
            ++c.frames;
            if (const RecordFix* fix = records.position(line)) c.add(order, fix->point);
        });
        // Kept for as long as the log does not change: no room to spare.
        g.finished.settle(order);
        g.finished.sectors.shrink_to_fit();
        if (g.with_tail) {
            g.with_tail->settle(order);
            g.with_tail->sectors.shrink_to_fit();
        }
        return g;
    };
    LogStateReader<LogCoverage> reader(*app.coverage_logs, key_of(where), read, LogCoverage{});

    StationCoverage coverage;
    std::vector<LogStateReader<LogCoverage>::ListedFile> files;
    for (const ListedLog& log : listing.logs()) files.push_back({log.name.c_str(), &log.st});
    const auto entries = reader.gathered_all(listing.dir_fd(), files);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = listing.logs()[i].name;
        if (entries[i])
            coverage.merge(entries[i]->gathered.answer(), name.substr(0, name.size() - 5));
    }
    reader.finish(listing.sorted_names(), listing.complete());
    // No directory: nothing of it is worth keeping.
    if (!listing.found()) app.coverage_logs->forget_all();
    return tagged({200, "application/json", coverage_json(where, station_json(station), coverage)},
                  etag);
}

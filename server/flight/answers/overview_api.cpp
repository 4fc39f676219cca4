#include "flight/answers/overview_api.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "flight/answers/sonde_api.h"
#include "flight/answers/sonde_json.h"
#include "flight/flight_figures.h"
#include "flight/flight_numbers.h"
#include "flight/log/gathered_lines.h"
#include "flight/log/track_record.h"
#include "http/conditional.h"
#include "station/answer_tag.h"
#include "station/file_times.h"
#include "station/json_text.h"
#include "station/sonde_log_listing.h"

namespace {

constexpr std::size_t kDefaultHours = 24;
constexpr long long kMinHours = 1;
constexpr long long kMaxHours = 720;
constexpr std::size_t kDefaultPoints = 300;
constexpr long long kMinPoints = 10;
constexpr long long kMaxPoints = 2000;
constexpr std::size_t kMostSondes = 200;
constexpr std::int64_t kLiveSeconds = 120;

std::string quoted(const std::string& text) {
    return '"' + json_escape(text) + '"';
}

// Whole seconds since the epoch, the fraction dropped toward zero (as the
// summary's "modified").
std::int64_t whole_seconds(const timespec& t) {
    std::int64_t s = t.tv_sec;
    if (s < 0 && t.tv_nsec > 0) ++s;
    return s;
}

// The parts of a log's entry that only change with the log: the phase and
// the landing come from the flight's figures, as /api/sonde's do.
void write_entry_parts(OverviewLog& log, double ground_alt) {
    const FlightTrack& track = log.flight.track;
    const FlightFigures figures = flight_figures(track, ground_alt);
    log.head =
        ",\"type\":" + quoted(log.flight.type) + ",\"phase\":" + quoted(phase_name(figures.phase));
    log.rest = ",\"last\":";
    if (track.last) {
        const TrackPoint& p = track.last->point;
        log.rest += "{\"t\":" + number_text(p.t, NumberKind::time) +
                    ",\"lat\":" + number_text(p.lat, NumberKind::degrees) +
                    ",\"lon\":" + number_text(p.lon, NumberKind::degrees) +
                    ",\"alt\":" + number_text(p.alt, NumberKind::metres) + '}';
    } else {
        log.rest += "null";
    }
    log.rest += ",\"points\":" + points_json(track.track.points());
    log.rest += ",\"landing\":";
    if (figures.prediction) {
        const TrackPoint& l = figures.prediction->landing;
        log.rest += "{\"lat\":" + number_text(l.lat, NumberKind::degrees) +
                    ",\"lon\":" + number_text(l.lon, NumberKind::degrees) +
                    ",\"t\":" + number_text(l.t, NumberKind::time) + '}';
    } else {
        log.rest += "null";
    }
    // Kept for as long as the log does not change: no room to spare.
    log.flight.track.compact();
    log.head.shrink_to_fit();
    log.rest.shrink_to_fit();
}

struct Candidate {
    const ListedLog* log;
    std::int64_t modified;
};

}  // namespace

std::shared_ptr<OverviewMemory> new_overview_memory() {
    return std::make_shared<OverviewMemory>();
}

Response overview_response(const App& app, const std::string& query,
                           const std::optional<std::string>& if_none_match) {
    const auto q = parse_query(query);
    const std::size_t hours = whole_number_from(q, "hours", kDefaultHours, kMinHours, kMaxHours);
    const std::size_t points =
        whole_number_from(q, "points", kDefaultPoints, kMinPoints, kMaxPoints);
    const auto station = station_of(app);
    const double ground_alt = station ? station->alt : 0.0;

    const SondeLogListing listing(app.sondes_dir);
    const timespec moment = read_moment();
    const std::int64_t now = whole_seconds(moment);
    const std::int64_t since = now - static_cast<std::int64_t>(hours) * 3600;
    std::vector<Candidate> recent;
    for (const ListedLog& log : listing.logs()) {
        const std::int64_t modified = whole_seconds(log.st.st_mtim);
        if (modified >= since) recent.push_back({&log, modified});
    }
    // Newest first; equal times by serial, so the answer does not depend on
    // the order of the listing.
    std::sort(recent.begin(), recent.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.log->name < b.log->name;
    });
    // Every log of the period, not only the 200 shown: one that cannot be
    // read leaves its place to the next.
    AnswerTag tag("overview", moment);
    tag.add(static_cast<std::int64_t>(hours));
    tag.add(static_cast<std::int64_t>(points));
    tag.add(station_json(station));
    for (const Candidate& c : recent) {
        tag.add(c.log->name);
        tag.add_file(c.log->st);
        tag.add(std::int64_t{now - c.modified <= kLiveSeconds});
    }
    const auto etag = tag.tag();
    if (auto unchanged = not_modified(if_none_match, etag)) return std::move(*unchanged);

    const auto read = [ground_alt](int fd, off_t from, const OverviewLog& before) {
        RecordReader records;
        auto g = gather_lines(fd, from, before, [&](OverviewLog& log, std::string_view line) {
            add_flight_record(log.flight, records, line);
        });
        // The entry's parts of what the answer shows; the finished lines'
        // state only serves to read on, when an unfinished line follows.
        if (g.with_tail) {
            g.finished.head.clear();
            g.finished.rest.clear();
            g.finished.flight.track.compact();
            write_entry_parts(*g.with_tail, ground_alt);
        } else {
            write_entry_parts(g.finished, ground_alt);
        }
        return g;
    };
    OverviewLog empty;
    empty.flight = FlightLog(points, std::nullopt);
    const std::string key =
        std::to_string(points) + ',' + number_text(ground_alt, NumberKind::metres);
    LogStateReader<OverviewLog> reader(*app.overview_logs, key, read, std::move(empty));

    // The entries first, then the answer in one piece of the size they add
    // up to: an answer of 200 tracks is megabytes, and growing it by
    // doubling copied it over and over.
    struct Shown {
        std::string serial;
        std::shared_ptr<const LogStateReader<OverviewLog>::Entry> entry;
        bool live;
        std::int64_t modified;
        const OverviewLog& log() const { return entry->gathered.answer(); }
    };
    std::vector<Shown> shown;
    std::size_t next = 0;
    std::size_t bytes = 64;
    // Read as many as are still to show at a time, more when some could not
    // be read: the same logs as reading one after another until enough.
    while (next < recent.size() && shown.size() < kMostSondes) {
        const std::size_t batch = std::min(recent.size() - next, kMostSondes - shown.size());
        std::vector<LogStateReader<OverviewLog>::ListedFile> files;
        for (std::size_t i = next; i < next + batch; ++i)
            files.push_back({recent[i].log->name.c_str(), &recent[i].log->st});
        auto entries = reader.gathered_all(listing.dir_fd(), files);
        for (std::size_t i = 0; i < batch; ++i, ++next) {
            if (!entries[i]) continue;
            const ListedLog& log = *recent[next].log;
            Shown s{quoted(log.name.substr(0, log.name.size() - 5)), std::move(entries[i]),
                    now - recent[next].modified <= kLiveSeconds, recent[next].modified};
            bytes += s.serial.size() + s.log().head.size() + s.log().rest.size() + 56;
            shown.push_back(std::move(s));
        }
    }

    std::string out = "{\"hours\":" + std::to_string(hours) +
                      ",\"station\":" + station_json(station) + ",\"sondes\":[";
    out.reserve(out.size() + bytes);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"serial\":";
        out += shown[i].serial;
        out += shown[i].log().head;
        out += shown[i].live ? ",\"live\":true" : ",\"live\":false";
        out += shown[i].log().rest;
        // The log's last write: the clock "live" is decided by, beside the
        // sonde's own time in "last", which may be far off.
        out += ",\"modified\":";
        out += std::to_string(shown[i].modified);
        out += '}';
    }
    out += "],\"more\":" + std::to_string(recent.size() - next) + '}';
    reader.finish(listing.sorted_names(), listing.complete());
    if (!listing.found()) app.overview_logs->forget_all();
    return tagged({200, "application/json", std::move(out)}, etag);
}

#include "flight/answers/sonde_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "flight/answers/flight_xml.h"
#include "flight/answers/sonde_json.h"
#include "flight/flight_figures.h"
#include "flight/flight_log.h"
#include "flight/station_position.h"
#include "http/answer_sender.h"
#include "http/conditional.h"
#include "http/percent_decode.h"
#include "station/answer_tag.h"
#include "station/file_times.h"

namespace {

constexpr std::size_t kMaxSerialBytes = 255;
constexpr std::size_t kDefaultPoints = 2000;
constexpr long long kMinPoints = 3;
constexpr long long kMaxPoints = 20000;
// The downloads are built in memory: a larger log is refused.
constexpr std::uint64_t kMaxDownloadBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kConfigBytes = 256 * 1024;  // as /api/config reads it

Response json_answer(int status, const std::string& message) {
    return {status, "application/json", json_error(message)};
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// An open per-sonde log and what its status said.
struct OpenLog {
    Fd fd;
    SondeFile file;
    struct stat st;
};

// Opens logs/sondes/<serial>.json, nothing else: the serial is one name (no
// "/", not "." or ".."), the log itself must not be a symbolic link (one
// could lead anywhere), and it must be a regular file (opened without
// blocking, so a FIFO put there cannot hold the request).
std::variant<std::unique_ptr<OpenLog>, Response> open_log(const App& app,
                                                          const std::string& serial) {
    const Response missing = json_answer(404, "no log for this serial");
    Fd dir(open(app.sondes_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return missing;
    const std::string name = serial + ".json";
    auto log = std::make_unique<OpenLog>();
    log->fd.fd =
        openat(dir.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat& st = log->st;
    if (log->fd.fd < 0 || fstat(log->fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return missing;
    log->file.serial = serial;
    log->file.size = static_cast<std::uint64_t>(st.st_size);
    std::int64_t s = st.st_mtim.tv_sec;
    if (s < 0 && st.st_mtim.tv_nsec > 0) ++s;  // whole seconds, toward zero
    log->file.modified = s;
    return log;
}

std::size_t max_points_from(const std::map<std::string, std::string>& q) {
    return whole_number_from(q, "points", kDefaultPoints, kMinPoints, kMaxPoints);
}

std::optional<geo::LatLon> where(const std::optional<StationPosition>& st) {
    if (!st) return std::nullopt;
    return st->where;
}

double ground_altitude(const std::optional<StationPosition>& st) {
    return st ? st->alt : 0.0;
}

// The serial and the open log, or the error answer.
std::variant<std::unique_ptr<OpenLog>, Response> log_for(const App& app, const std::string& query) {
    auto serial = serial_from_query(query);
    if (auto* error = std::get_if<Response>(&serial)) return std::move(*error);
    return open_log(app, std::get<std::string>(serial));
}

std::optional<Response> too_large(const OpenLog& log) {
    if (log.file.size <= kMaxDownloadBytes) return std::nullopt;
    return json_answer(413, "log larger than 64 MiB");
}

// A download's log read whole, every position handed to `on_position`, with
// the flight's figures; or the error answer. Reads as far as the log was when
// it was opened, so that a second reading gives the same positions.
struct Download {
    std::unique_ptr<OpenLog> log;
    std::optional<StationPosition> station;
    FlightLog flight;
    FlightFigures figures;
};

std::variant<Download, Response> read_download(const App& app, const std::string& query,
                                               const PositionSink& on_position) {
    auto opened = log_for(app, query);
    if (auto* error = std::get_if<Response>(&opened)) return std::move(*error);
    auto log = std::move(std::get<std::unique_ptr<OpenLog>>(opened));
    if (auto error = too_large(*log)) return std::move(*error);
    const auto station = station_of(app);
    FlightLog flight = read_flight_log(log->fd.fd, kMinPoints, where(station), on_position,
                                       LogLines::kBufferBytes, log->file.size);
    FlightFigures figures = flight_figures(flight.track, ground_altitude(station));
    return Download{std::move(log), station, std::move(flight), std::move(figures)};
}

using AppendPoint = void (*)(std::string&, const TrackPoint&);

// The bytes `append` writes for every position of the log, counted without
// keeping them.
PositionSink counting(AppendPoint append, std::uint64_t& bytes) {
    return [append, &bytes, scratch = std::string()](const TrackPoint& p) mutable {
        scratch.clear();
        append(scratch, p);
        bytes += scratch.size();
    };
}

// Stands for the track in a document put together before it: no text of the
// documents holds the byte (names go through xml_text, which replaces it).
const char kTrackMark[] = "\x01";

// A GPX or KML download whose track is written and sent in pieces while the
// log is read a second time: the first reading gave the figures, which come
// before the track in the document, and the track's length, which the head
// announces. A download of a log of tens of MiB so holds no more than a piece
// of its track in memory, however slowly it is read.
class TrackDownload : public BodySource {
  public:
    TrackDownload(Download d, AppendPoint append, const std::string& document,
                  std::uint64_t track_bytes)
        : log_(std::move(d.log)),
          station_(where(d.station)),
          append_(append),
          before_(document.substr(0, document.find(kTrackMark))),
          after_(document.substr(document.find(kTrackMark) + 1)),
          track_bytes_(track_bytes) {}

    std::uint64_t length() const override { return before_.size() + track_bytes_ + after_.size(); }

    bool send_body(AnswerSender& out) override {
        if (!out.send_bytes(before_.data(), before_.size())) return false;
        if (lseek(log_->fd.fd, 0, SEEK_SET) != 0) return false;
        struct Stop {};
        std::string piece;
        std::uint64_t sent = 0;
        const auto send_piece = [&] {
            // Never more than announced, and nothing more once sending failed.
            if (sent + piece.size() > track_bytes_ || !out.send_bytes(piece.data(), piece.size()))
                throw Stop{};
            sent += piece.size();
            piece.clear();
        };
        try {
            read_flight_log(
                log_->fd.fd, kMinPoints, station_,
                [&](const TrackPoint& p) {
                    append_(piece, p);
                    if (piece.size() >= kPieceBytes) send_piece();
                },
                LogLines::kBufferBytes, log_->file.size);
            send_piece();
        } catch (const Stop&) {
            return false;
        }
        return sent == track_bytes_ && out.send_bytes(after_.data(), after_.size());
    }

  private:
    static constexpr std::size_t kPieceBytes = 32 * 1024;
    std::unique_ptr<OpenLog> log_;
    std::optional<geo::LatLon> station_;
    AppendPoint append_;
    std::string before_, after_;
    std::uint64_t track_bytes_;
};

Response streamed(int status, const char* type, Download d, AppendPoint append,
                  const std::string& document, std::uint64_t track_bytes) {
    Response r{status, type, {}};
    r.source = std::make_shared<TrackDownload>(std::move(d), append, document, track_bytes);
    return r;
}

}  // namespace

std::size_t whole_number_from(const std::map<std::string, std::string>& q, const char* name,
                              std::size_t fallback, long long lowest, long long highest) {
    const auto it = q.find(name);
    if (it == q.end() || it->second.empty()) return fallback;
    const std::string& v = it->second;
    std::size_t i = v[0] == '-' || v[0] == '+' ? 1 : 0;
    if (i == v.size()) return fallback;
    long long n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return fallback;
        n = std::min(n * 10 + (v[i] - '0'), highest * 10);
    }
    if (v[0] == '-') n = -n;
    return static_cast<std::size_t>(std::clamp(n, lowest, highest));
}

std::optional<StationPosition> station_of(const App& app) {
    return station_position_from_config(read_file(app.config_path, kConfigBytes));
}

std::variant<std::string, Response> serial_from_query(const std::string& query) {
    const auto q = parse_query(query);
    const auto it = q.find("serial");
    const std::string serial = it == q.end() ? "" : percent_decode(it->second);
    if (serial.empty()) return json_answer(400, "serial missing");
    if (serial.find('/') != std::string::npos || serial.find('\0') != std::string::npos)
        return json_answer(400, "serial must not hold \"/\" or a NUL byte");
    if (serial == "." || serial == "..")
        return json_answer(400, "serial must not be \".\" or \"..\"");
    if (serial.size() > kMaxSerialBytes) return json_answer(400, "serial longer than 255 bytes");
    return serial;
}

Response sonde_response(const App& app, const std::string& query,
                        const std::optional<std::string>& if_none_match) {
    const timespec moment = read_moment();
    auto opened = log_for(app, query);
    if (auto* error = std::get_if<Response>(&opened)) return std::move(*error);
    const OpenLog& log = *std::get<std::unique_ptr<OpenLog>>(opened);
    const auto station = station_of(app);
    const std::size_t points = max_points_from(parse_query(query));
    AnswerTag tag("sonde", moment);
    tag.add(log.file.serial);
    tag.add(static_cast<std::int64_t>(points));
    tag.add(station_json(station));
    tag.add_file(log.st);
    const auto etag = tag.tag();
    if (auto unchanged = not_modified(if_none_match, etag)) return std::move(*unchanged);
    const FlightLog flight = read_flight_log(log.fd.fd, points, where(station));
    const FlightFigures figures = flight_figures(flight.track, ground_altitude(station));
    return tagged({200, "application/json", sonde_json(log.file, station, flight, figures)}, etag);
}

Response sonde_gpx_response(const App& app, const std::string& query) {
    std::uint64_t track_bytes = 0;
    auto read = read_download(app, query, counting(append_gpx_track_point, track_bytes));
    if (auto* error = std::get_if<Response>(&read)) return std::move(*error);
    Download& d = std::get<Download>(read);
    const std::string document = gpx_document(d.log->file.serial, d.figures, kTrackMark);
    return streamed(200, "application/gpx+xml", std::move(d), append_gpx_track_point, document,
                    track_bytes);
}

Response sonde_kml_response(const App& app, const std::string& query) {
    std::uint64_t track_bytes = 0;
    auto read = read_download(app, query, counting(append_kml_coordinate, track_bytes));
    if (auto* error = std::get_if<Response>(&read)) return std::move(*error);
    Download& d = std::get<Download>(read);
    KmlMarks marks;
    if (d.flight.track.first) marks.first = d.flight.track.first->point;
    marks.burst = d.figures.burst;
    if (d.flight.track.last) marks.last = d.flight.track.last->point;
    if (d.figures.prediction) marks.landing = d.figures.prediction->landing;
    // Without positions the document has no track at all.
    const std::string& serial = d.log->file.serial;
    if (track_bytes == 0)
        return {200, "application/vnd.google-earth.kml+xml", kml_document(serial, marks, "")};
    const std::string document = kml_document(serial, marks, kTrackMark);
    return streamed(200, "application/vnd.google-earth.kml+xml", std::move(d),
                    append_kml_coordinate, document, track_bytes);
}

Response sonde_log_response(const App& app, const std::string& query) {
    auto opened = log_for(app, query);
    if (auto* error = std::get_if<Response>(&opened)) return std::move(*error);
    const OpenLog& log = *std::get<std::unique_ptr<OpenLog>>(opened);
    if (auto error = too_large(log)) return std::move(*error);
    // The bytes as stored, up to the size seen when it was opened, sent from
    // the file: a log may be tens of MiB and its reader slow.
    auto& opened_log = std::get<std::unique_ptr<OpenLog>>(opened);
    Response r{200, "text/plain", {}};
    r.source = std::make_shared<FileBody>(opened_log->fd.fd, log.file.size, true);
    opened_log->fd.fd = -1;  // the body owns it now
    return r;
}

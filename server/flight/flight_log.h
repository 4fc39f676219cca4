#pragma once
// One pass over a per-sonde log: the records counted, the type as the
// radiosonde summary reads it, and every position handed to the track.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "flight/flight_track.h"
#include "flight/log/log_lines.h"
#include "flight/log/track_record.h"

struct FlightLog {
    FlightLog(std::size_t max_points, std::optional<geo::LatLon> station)
        : track(max_points, station) {}

    std::int64_t frames = 0;  // lines holding "{"
    std::string type;         // "subtype", else "type", of the first record giving a non-empty one
    FlightTrack track;
    RecordMotion last_motion;  // of the record of the last position
};

// Counts one record line after those already read, takes its type and adds
// its position, if it has one, to the track: the reader's fix (see
// RecordReader::position), or nothing.
const RecordFix* add_flight_record(FlightLog& log, RecordReader& records, std::string_view line);

// Called with each position in log order (the downloads write every one).
using PositionSink = std::function<void(const TrackPoint&)>;

// Reads the log at the descriptor's offset to its end, or at most max_bytes
// of it, with one fixed buffer (tests give a tiny one, so that lines fall
// across its edges).
FlightLog read_flight_log(int fd, std::size_t max_points, std::optional<geo::LatLon> station,
                          const PositionSink& each_position = nullptr,
                          std::size_t buffer_bytes = LogLines::kBufferBytes,
                          std::uint64_t max_bytes = UINT64_MAX);

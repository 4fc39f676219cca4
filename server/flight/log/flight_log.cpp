/*
 * Reads a sonde's log in one pass, counting its records, adding each position found to the track
 * and handing it to the caller's sink if there is one.
 */
#include "flight_log.h"

#include "log_lines.h"
#include "sonde_records.h"

FlightLog read_flight_log(int fd, std::size_t max_points, std::optional<geo::LatLon> station,
                          const PositionSink& each_position) {
    FlightLog log(max_points, station);
    LogLines lines(fd);
    std::string last_position_line;  // looked up for the motion once, at the end
    std::string_view line;
    bool is_record;
    while (lines.next(line, is_record)) {
        if (!is_record) continue;
        ++log.frames;
        if (log.type.empty()) take_record_type(line, log.type);
        const auto pos = read_record_position(line);
        if (!pos) continue;
        log.track.add(*pos);
        // Copied, since the view in line lives only until the next call of lines.next().
        last_position_line.assign(line);
        if (each_position) each_position(*pos);
    }
    if (log.track.last) log.last_motion = read_record_motion(last_position_line);
    return log;
}

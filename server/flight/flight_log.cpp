/*
 * Reads a sonde's log in one pass, counting its records and feeding each fix to the track; the
 * motion is read only after the loop, from the line held last, so just one record is searched for
 * it.
 */
#include "flight/flight_log.h"

#include "station/sonde_records.h"

const RecordFix* add_flight_record(FlightLog& log, RecordReader& records, std::string_view line) {
    ++log.frames;
    if (log.type.empty()) take_record_type(line, log.type);
    const RecordFix* fix = records.position(line);
    if (fix != nullptr) log.track.add(*fix);
    return fix;
}

FlightLog read_flight_log(int fd, std::size_t max_points, std::optional<geo::LatLon> station,
                          const PositionSink& each_position, std::size_t buffer_bytes,
                          std::uint64_t max_bytes) {
    FlightLog log(max_points, station);
    LogLines lines(fd, buffer_bytes, max_bytes);
    RecordReader records;
    std::string_view line;
    bool is_record;
    while (lines.next(line, is_record)) {
        if (!is_record) continue;
        const RecordFix* fix = add_flight_record(log, records, line);
        if (fix == nullptr) continue;
        lines.hold(line);  // looked up for the motion once, at the end
        if (each_position) each_position(fix->point);
    }
    // A last fix exists only if a line was held, so a log without positions keeps the default
    // motion.
    if (log.track.last) log.last_motion = read_record_motion(lines.held());
    return log;
}

#include "flight/answers/sonde_json.h"

#include "flight/answers/utf8_text.h"
#include "flight/flight_numbers.h"
#include "flight/geo.h"
#include "station/json_text.h"

namespace {

void member(std::string& out, const char* name, const std::string& value) {
    out += '"';
    out += name;
    out += "\":";
    out += value;
    out += ',';
}

// Serial, type and times are what a sonde sent: any bytes at all.
std::string quoted(const std::string& text) {
    return '"' + json_escape(well_formed_utf8(text)) + '"';
}

}  // namespace

std::string points_json(const std::vector<TrackPoint>& points) {
    std::string out = "[";
    out.reserve(points.size() * 48 + 2);
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ',';
        append_point_array(out, points[i]);
    }
    out += ']';
    return out;
}

namespace {

// {"t","time","lat","lon","alt" and what `more` adds}
std::string fix_json(const std::optional<RecordPosition>& pos, const std::string& more = "") {
    if (!pos) return "null";
    const TrackPoint& p = pos->point;
    return "{\"t\":" + number_text(p.t, NumberKind::time) + ",\"time\":" + quoted(pos->time) +
           ",\"lat\":" + number_text(p.lat, NumberKind::degrees) +
           ",\"lon\":" + number_text(p.lon, NumberKind::degrees) +
           ",\"alt\":" + number_text(p.alt, NumberKind::metres) + more + '}';
}

// ,"range_km":...,"bearing":... of `p` from the station, null without one.
std::string from_station(const std::optional<StationPosition>& st, const TrackPoint& p) {
    std::optional<double> range, bearing;
    if (st) {
        range = geo::distance_km(st->where, {p.lat, p.lon});
        bearing = geo::bearing_deg(st->where, {p.lat, p.lon});
    }
    return ",\"range_km\":" + number_text(range, NumberKind::kilometres) +
           ",\"bearing\":" + number_text(bearing, NumberKind::bearing);
}

// The last fix's reported motion (the members it gives) and where it is seen
// from the station (null without one).
std::string last_extras(const FlightLog& log, const std::optional<StationPosition>& st) {
    if (!log.track.last) return "";  // "last" is null
    const TrackPoint& p = log.track.last->point;
    std::string out;
    const RecordMotion& m = log.last_motion;
    if (m.vel_v) out += ",\"vel_v\":" + number_text(*m.vel_v, NumberKind::rate);
    if (m.vel_h) out += ",\"vel_h\":" + number_text(*m.vel_h, NumberKind::rate);
    if (m.heading) out += ",\"heading\":" + number_text(*m.heading, NumberKind::bearing);
    out += from_station(st, p);
    std::optional<double> elevation;
    if (st) elevation = geo::elevation_deg(st->where, st->alt, {p.lat, p.lon}, p.alt);
    out += ",\"elevation\":" + number_text(elevation, NumberKind::elevation);
    return out;
}

// {"t","lat","lon","alt" and what `more` adds}
std::string point_json(const TrackPoint& p, const std::string& more = "") {
    return "{\"t\":" + number_text(p.t, NumberKind::time) +
           ",\"lat\":" + number_text(p.lat, NumberKind::degrees) +
           ",\"lon\":" + number_text(p.lon, NumberKind::degrees) +
           ",\"alt\":" + number_text(p.alt, NumberKind::metres) + more + '}';
}

std::string burst_json(const std::optional<TrackPoint>& b) {
    return b ? point_json(*b) : "null";
}

std::string prediction_json(const std::optional<LandingPrediction>& pr,
                            const std::optional<StationPosition>& st) {
    if (!pr) return "null";
    return "{\"from\":{\"t\":" + number_text(pr->from.t, NumberKind::time) +
           ",\"alt\":" + number_text(pr->from.alt, NumberKind::metres) +
           "},\"landing\":" + point_json(pr->landing, from_station(st, pr->landing)) +
           ",\"path\":" + points_json(pr->path) + '}';
}

}  // namespace

std::string station_json(const std::optional<StationPosition>& st) {
    if (!st) return "null";
    return "{\"lat\":" + number_text(st->where.lat, NumberKind::degrees) +
           ",\"lon\":" + number_text(st->where.lon, NumberKind::degrees) +
           ",\"alt\":" + number_text(st->alt, NumberKind::metres) + '}';
}

std::string sonde_json(const SondeFile& file, const std::optional<StationPosition>& station,
                       const FlightLog& log, const FlightFigures& figures) {
    const FlightTrack& track = log.track;
    std::string out = "{";
    member(out, "serial", quoted(file.serial));
    member(out, "type", quoted(log.type));
    member(out, "frames", std::to_string(log.frames));
    member(out, "positions", std::to_string(track.positions));
    member(out, "skipped", std::to_string(log.frames - track.positions));
    member(out, "size", std::to_string(file.size));
    member(out, "modified", std::to_string(file.modified));
    member(out, "station", station_json(station));
    member(out, "points", points_json(track.track.points()));
    member(out, "first", fix_json(track.first));
    member(out, "last", fix_json(track.last, last_extras(log, station)));
    member(out, "highest", fix_json(track.highest));
    member(out, "max_range_km", number_text(track.max_range_km(), NumberKind::kilometres));
    member(out, "burst", burst_json(figures.burst));
    member(out, "ascent_rate", number_text(figures.ascent_rate, NumberKind::rate));
    member(out, "descent_rate", number_text(figures.descent_rate, NumberKind::rate));
    member(out, "phase", quoted(phase_name(figures.phase)));
    member(out, "prediction", prediction_json(figures.prediction, station));
    out.back() = '}';
    return out;
}

std::string json_error(const std::string& message) {
    return "{\"error\":" + quoted(message) + '}';
}

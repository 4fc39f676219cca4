#pragma once
// The flight as GPX 1.1 and KML 2.2 downloads. The track's points are
// appended while the log is read (every position, not thinned); the document
// is put together at the end, when burst and landing are known.
#include <optional>
#include <string>

#include "flight/flight_figures.h"
#include "flight/log/track_record.h"

// <trkpt lat lon><ele/><time/></trkpt>
void append_gpx_track_point(std::string& out, const TrackPoint& p);
std::string gpx_document(const std::string& serial, const FlightFigures& figures,
                         const std::string& track_points);

// lon,lat,alt
void append_kml_coordinate(std::string& out, const TrackPoint& p);
struct KmlMarks {
    std::optional<TrackPoint> first;
    std::optional<TrackPoint> burst;
    std::optional<TrackPoint> last;
    std::optional<TrackPoint> landing;
};
std::string kml_document(const std::string& serial, const KmlMarks& marks,
                         const std::string& coordinates);

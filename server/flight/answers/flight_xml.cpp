#include "flight/answers/flight_xml.h"

#include "flight/answers/xml_text.h"
#include "flight/flight_numbers.h"
#include "flight/log/utc_time.h"

namespace {

// Attribute and element texts of numbers need no escaping: they are digits,
// "-" and ".".
std::string deg(double v) {
    return number_text(v, NumberKind::degrees);
}
std::string metres(double v) {
    return number_text(v, NumberKind::metres);
}

void append_gpx_waypoint(std::string& out, const TrackPoint& p, const char* name) {
    out += "<wpt lat=\"" + deg(p.lat) + "\" lon=\"" + deg(p.lon) + "\"><ele>" + metres(p.alt) +
           "</ele>";
    const std::string when = format_utc_time(p.t);
    if (!when.empty()) out += "<time>" + when + "</time>";
    out += "<name>";
    out += name;
    out += "</name></wpt>\n";
}

void append_kml_point(std::string& out, const TrackPoint& p, const char* name) {
    out += "<Placemark><name>";
    out += name;
    out += "</name>";
    const std::string when = format_utc_time(p.t);
    if (!when.empty()) out += "<TimeStamp><when>" + when + "</when></TimeStamp>";
    out += "<Point><altitudeMode>absolute</altitudeMode><coordinates>";
    append_kml_coordinate(out, p);
    out += "</coordinates></Point></Placemark>\n";
}

}  // namespace

void append_gpx_track_point(std::string& out, const TrackPoint& p) {
    out += "<trkpt lat=\"" + deg(p.lat) + "\" lon=\"" + deg(p.lon) + "\"><ele>" + metres(p.alt) +
           "</ele>";
    const std::string when = format_utc_time(p.t);
    if (!when.empty()) out += "<time>" + when + "</time>";
    out += "</trkpt>\n";
}

std::string gpx_document(const std::string& serial, const FlightFigures& figures,
                         const std::string& track_points) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"orva-web\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    if (figures.burst) append_gpx_waypoint(out, *figures.burst, "burst");
    if (figures.prediction)
        append_gpx_waypoint(out, figures.prediction->landing, "predicted landing");
    out.reserve(out.size() + track_points.size() + 256);
    out += "<trk><name>" + xml_text(serial) + "</name><trkseg>\n";
    out += track_points;
    out += "</trkseg></trk>\n</gpx>\n";
    return out;
}

void append_kml_coordinate(std::string& out, const TrackPoint& p) {
    out += deg(p.lon);
    out += ',';
    out += deg(p.lat);
    out += ',';
    out += metres(p.alt);
    out += '\n';
}

std::string kml_document(const std::string& serial, const KmlMarks& marks,
                         const std::string& coordinates) {
    const std::string name = xml_text(serial);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>" +
        name + "</name>\n";
    if (!coordinates.empty()) {
        out.reserve(out.size() + coordinates.size() + 1024);
        out += "<Placemark><name>" + name +
               "</name><LineString><extrude>1</extrude><altitudeMode>absolute</altitudeMode>"
               "<coordinates>\n";
        out += coordinates;
        out += "</coordinates></LineString></Placemark>\n";
    }
    if (marks.first) append_kml_point(out, *marks.first, "first");
    if (marks.burst) append_kml_point(out, *marks.burst, "burst");
    if (marks.last) append_kml_point(out, *marks.last, "last");
    if (marks.landing) append_kml_point(out, *marks.landing, "predicted landing");
    out += "</Document></kml>\n";
    return out;
}

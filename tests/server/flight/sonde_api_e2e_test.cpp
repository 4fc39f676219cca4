// /api/sonde and its downloads against the real orva-web: the answer byte
// for byte on a small flight, the serial checks on every route, files that
// are not logs, the size limit of the downloads, and GPX and KML read by a
// strict XML parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

const char* const kRoutes[] = {"/api/sonde", "/api/sonde.gpx", "/api/sonde.kml", "/api/sonde.log"};

std::string content_type(const HttpResponse& r) {
    const auto it = r.headers.find("Content-Type");
    return it == r.headers.end() ? "" : it->second;
}

void write_log(const TempDir& d, const std::string& serial, const std::string& text,
               time_t mtime = 1714557805) {
    d.write("logs/sondes/" + serial + ".json", text);
    const timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (d / ("logs/sondes/" + serial + ".json")).c_str(), t, 0), 0);
}

std::string percent_encoded(const std::string& s) {
    std::string out;
    char buf[4];
    for (const unsigned char c : s) {
        std::snprintf(buf, sizeof(buf), "%%%02X", c);
        out += buf;
    }
    return out;
}

// A station on the equator at the prime meridian, so that the last fix's
// figures are worked by hand: a point on the ground one degree east lies
// 6371 * pi / 180 = 111.195 km away, at a bearing of 90 and 0.5 degrees below
// the horizon (half the central angle).
const char kConfig[] = "[station]\nlatitude = 0\nlongitude = 0\naltitude_m = 0\n";

// Rises 500.25 m in 100.5 s (4.98 m/s), then comes down 600 m lower 99.5 s
// later: the burst is the highest fix; the last 60 s hold one record, and
// the last two a fall of 6 m/s (descent), ending on the ground (no
// prediction).
const char kFlight[] =
    "{\"serial\":\"T1\",\"subtype\":\"RS41-SGP\",\"datetime\":\"2024-05-01T10:00:00Z\","
    "\"lat\":0.5,\"lon\":0.5,\"alt\":100,\"vel_v\":5}\n"
    "{\"frame\":2}\n"
    "{\"datetime\":\"2024-05-01T10:01:40.5Z\",\"lat\":0.6,\"lon\":0.7,\"alt\":600.25}\r\n"
    "{\"datetime\":\"2024-05-01T10:03:20Z\",\"lat\":0,\"lon\":1,\"alt\":0,\"vel_v\":-3,"
    "\"vel_h\":2.5,\"heading\":90}\n";

TEST(SondeApi, AnswerOfASmallFlight) {
    TempDir d;
    d.write("config.ini", kConfig);
    write_log(d, "T1", kFlight);
    RunningServer s(d.path());

    const auto r = http_request(s.port(), "GET", "/api/sonde?serial=T1&points=3");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(content_type(r), "application/json; charset=utf-8");
    EXPECT_EQ(
        r.body,
        "{\"serial\":\"T1\",\"type\":\"RS41-SGP\",\"frames\":4,\"positions\":3,\"skipped\":1,"
        "\"size\":" +
            std::to_string(sizeof(kFlight) - 1) +
            ",\"modified\":1714557805,\"station\":{\"lat\":0,\"lon\":0,\"alt\":0},"
            "\"points\":[[1714557600,0.5,0.5,100],[1714557700.5,0.6,0.7,600.25],"
            "[1714557800,0,1,0]],"
            "\"first\":{\"t\":1714557600,\"time\":\"2024-05-01T10:00:00Z\",\"lat\":0.5,"
            "\"lon\":0.5,\"alt\":100},"
            "\"last\":{\"t\":1714557800,\"time\":\"2024-05-01T10:03:20Z\",\"lat\":0,\"lon\":1,"
            "\"alt\":0,\"vel_v\":-3,\"vel_h\":2.5,\"heading\":90,\"range_km\":111.195,"
            "\"bearing\":90,\"elevation\":-0.5},"
            "\"highest\":{\"t\":1714557700.5,\"time\":\"2024-05-01T10:01:40.5Z\",\"lat\":0.6,"
            "\"lon\":0.7,\"alt\":600.25},"
            "\"max_range_km\":111.195,"
            "\"burst\":{\"t\":1714557700.5,\"lat\":0.6,\"lon\":0.7,\"alt\":600.25},"
            "\"ascent_rate\":4.98,\"descent_rate\":null,\"phase\":\"descent\","
            "\"prediction\":null}");

    // Without a station position nothing is measured from it.
    d.write("config.ini", "[station]\nlatitude = 0\n");
    const auto n = http_request(s.port(), "GET", "/api/sonde?serial=T1");
    EXPECT_NE(n.body.find("\"station\":null,"), std::string::npos);
    EXPECT_NE(n.body.find("\"range_km\":null,\"bearing\":null,\"elevation\":null}"),
              std::string::npos);
    EXPECT_NE(n.body.find("\"max_range_km\":null,"), std::string::npos);
}

TEST(SondeApi, SerialChecksOnEveryRoute) {
    TempDir d;
    write_log(d, "T1", kFlight);
    write_log(d, std::string(250, 'a'), kFlight);  // a 255-byte name with ".json"
    d.write("outside.json", kFlight);
    d.mkdir("logs/sondes/D.json");
    ASSERT_EQ(symlink((d / "outside.json").c_str(), (d / "logs/sondes/L.json").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "logs/sondes/F.json").c_str(), 0644), 0);
    RunningServer s(d.path());

    const struct {
        std::string query;
        int status;
        const char* error;  // nullptr: answered
    } cases[] = {
        {"", 400, "serial missing"},
        {"serial", 400, "serial missing"},
        {"serial=", 400, "serial missing"},
        {"x=T1", 400, "serial missing"},
        {"serial=a/b", 400, "serial must not hold \\\"/\\\" or a NUL byte"},
        {"serial=..%2Foutside", 400, "serial must not hold \\\"/\\\" or a NUL byte"},
        {"serial=..%2foutside", 400, "serial must not hold \\\"/\\\" or a NUL byte"},
        {"serial=T1%00", 400, "serial must not hold \\\"/\\\" or a NUL byte"},
        {"serial=..", 400, "serial must not be \\\".\\\" or \\\"..\\\""},
        {"serial=%2E%2e", 400, "serial must not be \\\".\\\" or \\\"..\\\""},
        {"serial=.", 400, "serial must not be \\\".\\\" or \\\"..\\\""},
        {"serial=" + std::string(256, 'a'), 400, "serial longer than 255 bytes"},
        {"serial=" + std::string(255, 'a'), 404, "no log for this serial"},
        {"serial=T2", 404, "no log for this serial"},
        {"serial=D", 404, "no log for this serial"},    // a directory
        {"serial=L", 404, "no log for this serial"},    // a link, here to a file outside
        {"serial=F", 404, "no log for this serial"},    // a FIFO: no waiting for a writer
        {"serial=%zz", 404, "no log for this serial"},  // not an escape: kept as it is
        {"serial=T%31", 200, nullptr},
        {"serial=" + std::string(250, 'a'), 200, nullptr},
        {"serial=x&serial=T1", 200, nullptr},  // the last one wins
    };
    for (const char* route : kRoutes) {
        for (const auto& c : cases) {
            const std::string target = std::string(route) + "?" + c.query;
            SCOPED_TRACE(target);
            const auto r = http_request(s.port(), "GET", target);
            EXPECT_EQ(r.status, c.status);
            if (c.error) {
                EXPECT_EQ(content_type(r), "application/json; charset=utf-8");
                EXPECT_EQ(r.body, "{\"error\":\""s + c.error + "\"}");
            }
        }
    }
}

TEST(SondeApi, PointsParameter) {
    TempDir d;
    std::string log;
    for (int i = 0; i < 50; ++i) {
        char line[160];
        std::snprintf(
            line, sizeof(line),
            "{\"datetime\":\"2024-05-01T10:00:%02dZ\",\"lat\":48,\"lon\":11,\"alt\":%d}\n", i,
            i < 25 ? 500 + 5 * i : 1000 - 5 * i);  // the highest in the middle
        log += line;
    }
    write_log(d, "P", log);
    RunningServer s(d.path());
    const struct {
        const char* query;
        size_t points;
    } cases[] = {{"", 50},           {"&points=abc", 50},
                 {"&points=", 50},   {"&points=1", 3},
                 {"&points=-7", 3},  {"&points=3", 3},
                 {"&points=50", 50}, {"&points=99999999999999999999", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto r = http_request(s.port(), "GET", "/api/sonde?serial=P"s + c.query);
        const size_t from = r.body.find("\"points\":[");
        const size_t to = r.body.find("]],", from);
        ASSERT_NE(to, std::string::npos);
        size_t count = 0;
        for (size_t i = from; i < to; ++i) count += r.body[i] == '[';
        EXPECT_EQ(count - 1, c.points);
    }
}

TEST(SondeApi, DownloadsOfLargeLogsAreRefused) {
    TempDir d;
    write_log(d, "BIG", "");
    ASSERT_EQ(truncate((d / "logs/sondes/BIG.json").c_str(), 64 * 1024 * 1024 + 1), 0);
    write_log(d, "EDGE", "");
    ASSERT_EQ(truncate((d / "logs/sondes/EDGE.json").c_str(), 64 * 1024 * 1024), 0);
    RunningServer s(d.path());
    for (const char* route : {"/api/sonde.gpx", "/api/sonde.kml", "/api/sonde.log"}) {
        SCOPED_TRACE(route);
        const auto r = http_request(s.port(), "GET", std::string(route) + "?serial=BIG");
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(content_type(r), "application/json; charset=utf-8");
        EXPECT_EQ(r.body, "{\"error\":\"log larger than 64 MiB\"}");
    }
    const auto edge = parse_http_response(
        http_exchange(s.port(), "GET /api/sonde.log?serial=EDGE HTTP/1.1\r\n\r\n", 30000));
    EXPECT_EQ(edge.body.size(), 64u * 1024 * 1024);
    // The flight itself is read in one pass, whatever the size.
    const auto r = http_request(s.port(), "GET", "/api/sonde?serial=BIG");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"frames\":0,\"positions\":0,"), std::string::npos);
}

TEST(SondeApi, LogAsStored) {
    TempDir d;
    const std::string text = "{\"a\":\"\0\xff\"}\r\nno record\n{\"b\":1}"s;
    write_log(d, "T1", text);
    RunningServer s(d.path());
    const auto r = http_request(s.port(), "GET", "/api/sonde.log?serial=T1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(content_type(r), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, text);
}

// What python3 prints running `script` on the file `doc`, both in `d`.
std::string python_output(const TempDir& d, const std::string& script, const std::string& doc) {
    const std::string cmd =
        "PYTHONIOENCODING=utf-8 python3 " + (d / script) + " " + (d / doc) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

// Parses the document with python's expat-based parser, which refuses what
// is not well-formed, and prints what the checks count.
std::string parsed_counts(const TempDir& d, const std::string& doc) {
    d.write("doc.xml", doc);
    d.write("count.py",
            "import sys, xml.etree.ElementTree as ET\n"
            "root = ET.parse(sys.argv[1]).getroot()\n"
            "g = '{http://www.topografix.com/GPX/1/1}'\n"
            "k = '{http://www.opengis.net/kml/2.2}'\n"
            "if root.tag == g + 'gpx':\n"
            "    trk = root.findall(g + 'trk')\n"
            "    pts = root.findall('.//' + g + 'trkpt')\n"
            "    print('gpx', root.get('version'), len(trk), trk[0].find(g + 'name').text,\n"
            "          len(pts), len(root.findall('.//' + g + 'trkpt/' + g + 'ele')),\n"
            "          len(root.findall('.//' + g + 'trkpt/' + g + 'time')),\n"
            "          '|'.join(w.find(g + 'name').text for w in root.findall(g + 'wpt')))\n"
            "else:\n"
            "    doc = root.find(k + 'Document')\n"
            "    line = doc.find('.//' + k + 'LineString')\n"
            "    coords = line.find(k + 'coordinates').text.split()\n"
            "    print('kml', doc.find(k + 'name').text, line.find(k + 'altitudeMode').text,\n"
            "          line.find(k + 'extrude').text, len(coords),\n"
            "          '|'.join(p.find(k + 'name').text for p in doc.findall(k + 'Placemark')))\n");
    return python_output(d, "count.py", "doc.xml");
}

TEST(SondeApi, GpxAndKmlParseStrictly) {
    TempDir d;
    d.write("config.ini", kConfig);
    // A serial with every byte XML must escape, a control byte and a byte
    // that is not UTF-8; a landed flight of 200 positions with a burst.
    const std::string serial = "A&<b>'\"\x01\xff";
    std::string log;
    for (int i = 0; i < 200; ++i) {
        const int alt = i < 100 ? 100 + 50 * i : std::max(100, 5050 - 100 * (i - 100));
        char line[200];
        std::snprintf(line, sizeof(line),
                      "{\"datetime\":\"2024-05-01T10:%02d:%02dZ\",\"lat\":0.%03d,\"lon\":1,"
                      "\"alt\":%d}\n",
                      i / 60, i % 60, i, alt);
        log += line;
    }
    write_log(d, serial, log);
    RunningServer s(d.path());
    const std::string q = "?serial=" + percent_encoded(serial);
    // U+FFFD stands for the two bytes XML cannot carry.
    const std::string name = "A&<b>'\"\xEF\xBF\xBD\xEF\xBF\xBD";

    const auto gpx = http_request(s.port(), "GET", "/api/sonde.gpx" + q);
    EXPECT_EQ(content_type(gpx), "application/gpx+xml; charset=utf-8");
    EXPECT_EQ(parsed_counts(d, gpx.body), "gpx 1.1 1 " + name + " 200 200 200 burst\n");

    const auto kml = http_request(s.port(), "GET", "/api/sonde.kml" + q);
    EXPECT_EQ(content_type(kml), "application/vnd.google-earth.kml+xml; charset=utf-8");
    EXPECT_EQ(parsed_counts(d, kml.body),
              "kml " + name + " absolute 1 200 " + name + "|first|burst|last\n");
}

// Two records a microsecond apart in one 250 m band (a glitch) once gave a
// wind of millions of m/s and a landing hundreds of thousands of degrees
// east. Near the date line, records 50 s apart on the bands' edges up to
// 3000 m, except that from 1000 to 1250 m the sonde seems to move 1 km in a
// microsecond, which is then all that band holds; then a fall to 1990 m,
// whose prediction goes down through that band.
TEST(SondeApi, AGlitchLeavesTheLandingOnEarth) {
    TempDir d;
    d.write("config.ini", "[station]\nlatitude = 10\nlongitude = 179.9\naltitude_m = 0\n");
    std::string log;
    auto record = [&](double t, double lon, double alt) {
        char line[160];
        std::snprintf(line, sizeof(line),
                      "{\"datetime\":\"2024-05-01T10:%02d:%09.6fZ\",\"lat\":10,\"lon\":%.3f,"
                      "\"alt\":%.0f}\n",
                      static_cast<int>(t / 60), std::fmod(t, 60), lon, alt);
        log += line;
    };
    double lon = 179.9;
    for (int i = 0; i <= 4; ++i) record(50 * i, lon += 0.001, 250 * i);
    record(200.000001, lon += 0.01, 1250);
    for (int i = 1; i <= 7; ++i) record(200 + 50 * i, lon += 0.001, 1250 + 250 * i);
    record(620, lon, 2000);
    record(621, lon, 1990);
    write_log(d, "G1", log);
    RunningServer s(d.path());
    const auto r = http_request(s.port(), "GET", "/api/sonde?serial=G1");
    ASSERT_EQ(r.status, 200);
    d.write("answer.json", r.body);
    // Strict: no NaN or Infinity, every number a JSON number.
    d.write("check.py",
            "import json, sys\n"
            "def no(c): raise ValueError(c)\n"
            "a = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=no)\n"
            "p = a['prediction']\n"
            "pts = [p['landing']] + [{'lat': q[1], 'lon': q[2]} for q in p['path']]\n"
            "ok = all(-90 <= q['lat'] <= 90 and -180 <= q['lon'] <= 180 for q in pts)\n"
            "far = p['landing']['range_km']\n"
            "print(a['phase'], ok, far < 5)\n");
    EXPECT_EQ(python_output(d, "check.py", "answer.json"), "descent True True\n");

    const auto gpx = http_request(s.port(), "GET", "/api/sonde.gpx?serial=G1");
    d.write("doc.xml", gpx.body);
    d.write("gpx.py",
            "import sys, xml.etree.ElementTree as ET\n"
            "root = ET.parse(sys.argv[1]).getroot()\n"
            "g = '{http://www.topografix.com/GPX/1/1}'\n"
            "pts = root.findall('.//' + g + 'trkpt') + root.findall(g + 'wpt')\n"
            "print(len(pts), all(-90 <= float(p.get('lat')) <= 90 and\n"
            "                    -180 <= float(p.get('lon')) <= 180 for p in pts))\n");
    EXPECT_EQ(python_output(d, "gpx.py", "doc.xml"), "17 True\n");
}

// Bytes a sonde sent that are no UTF-8 become U+FFFD in the flight's JSON,
// which a reader that decodes strictly then takes whole.
TEST(SondeApi, JsonIsWellFormedUtf8WhateverTheSondeSent) {
    TempDir d;
    const std::string serial = "S\xff\xfe";
    write_log(d, serial,
              "{\"subtype\":\"RS\xc0\x80\xed\xa0\x80-\xe2\x82\",\"datetime\":\"2024-05-01T10:00:"
              "00Z\",\"lat\":0.5,\"lon\":0.5,\"alt\":100}\n");
    RunningServer s(d.path());
    const auto r = http_request(s.port(), "GET", "/api/sonde?serial=" + percent_encoded(serial));
    ASSERT_EQ(r.status, 200);
    d.write("answer.json", r.body);
    d.write("read.py",
            "import sys, json\n"
            "v = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', 'strict'))\n"
            "print(ascii(v['serial']), ascii(v['type']))\n");
    // Overlong, surrogate and cut-off sequences: one U+FFFD per byte.
    EXPECT_EQ(python_output(d, "read.py", "answer.json"),
              "'S\\ufffd\\ufffd' 'RS\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd-\\ufffd\\ufffd'\n");
}

}  // namespace

#include "station_generator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SondeKind {
    const char* type;
    const char* subtype;  // nullptr: the decoder writes no subtype
    double freq_low;
};

const SondeKind kKinds[] = {
    {"RS41", "RS41-SGP", 402.0}, {"RS41", "RS41-SG", 403.0}, {"DFM", "DFM17", 404.0},
    {"DFM", "DFM09", 405.0},     {"M10", nullptr, 403.5},    {"M20", nullptr, 404.5},
    {"iMet", "iMet-4", 402.5},
};

std::string serial_for(const SondeKind& k, std::mt19937& rng, int index) {
    char buf[32];
    const unsigned n = static_cast<unsigned>(rng() % 9000000 + 1000000 + index);
    const std::string t = k.type;
    if (t == "RS41")
        std::snprintf(buf, sizeof(buf), "%c%07u", static_cast<char>('P' + rng() % 10),
                      n % 10000000);
    else if (t == "DFM")
        std::snprintf(buf, sizeof(buf), "D%08u", n);
    else if (t == "M10")
        std::snprintf(buf, sizeof(buf), "ME%c%05X", static_cast<char>('0' + rng() % 10),
                      n & 0xFFFFF);
    else if (t == "M20")
        std::snprintf(buf, sizeof(buf), "ME%06X", n & 0xFFFFFF);
    else
        std::snprintf(buf, sizeof(buf), "IMET-%06X", n & 0xFFFFFF);
    return buf;
}

std::string iso_time(std::time_t t, int millis) {
    std::tm tm = {};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

// What an irregular log does differently; each flag is drawn per file.
struct Quirks {
    bool no_fix_at_start = false;      // first records without position, altitude or time
    bool lost_at_end = false;          // last records without altitude
    bool time_lost_at_end = false;     // last records without time
    bool altitude_key = false;         // "alt":null,"altitude":N
    bool time_key = false;             // "time" in place of "datetime"
    bool empty_subtype_first = false;  // the first record's subtype is ""
    bool no_type = false;              // neither member
    bool null_subtype = false;         // "subtype":null
    bool crlf = false;
    bool noise_lines = false;   // lines without a brace between records
    bool half_written = false;  // the last record is cut off
    bool no_final_feed = false;
    bool odd_bytes = false;     // escapes, control and non-UTF-8 bytes in values
    bool exponent = false;      // "alt":1.2e3
    bool nested_alt = false;    // an earlier "alt" inside a nested object
    bool long_records = false;  // some records of several KiB
    bool no_records = false;    // no line holds a brace
    bool empty = false;
};

Quirks draw_quirks(std::mt19937& rng) {
    auto p = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
    Quirks q;
    q.no_fix_at_start = p(30);
    q.lost_at_end = p(30);
    q.time_lost_at_end = p(20);
    q.altitude_key = p(15);
    q.time_key = p(15);
    q.empty_subtype_first = p(10);
    q.no_type = p(8);
    q.null_subtype = p(8);
    q.crlf = p(10);
    q.noise_lines = p(20);
    q.half_written = p(20);
    q.no_final_feed = p(15);
    q.odd_bytes = p(15);
    q.exponent = p(10);
    q.nested_alt = p(10);
    q.long_records = p(10);
    q.no_records = p(4);
    q.empty = p(3);
    return q;
}

// One flight: ascent at about 5 m/s to a burst near 30 km, then descent.
struct Flight {
    double lat, lon, alt, heading, speed;
    double burst;
    double freq;  // MHz
    bool falling = false;
};

std::string record(const SondeKind& kind, const std::string& serial, int frame, std::time_t t,
                   Flight& f, const Quirks& q, bool first, bool near_end, std::mt19937& rng) {
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    const double vel_v =
        f.falling ? -(8.0 + 20.0 * std::exp(-(30000.0 - f.alt) / 8000.0)) : 5.0 + jitter(rng) * 0.5;
    f.alt = std::max(120.0, f.alt + vel_v);
    if (!f.falling && f.alt > f.burst) f.falling = true;
    f.heading = std::fmod(f.heading + jitter(rng) * 3.0 + 360.0, 360.0);
    f.speed = std::max(0.0, f.speed + jitter(rng) * 0.4);
    f.lat += std::cos(f.heading * M_PI / 180.0) * f.speed / 111000.0;
    f.lon += std::sin(f.heading * M_PI / 180.0) * f.speed / 74000.0;
    const double temp = 15.0 - std::min(f.alt, 11000.0) * 0.0065 + jitter(rng);
    const double humidity = std::max(0.0, 80.0 - f.alt / 400.0 + jitter(rng) * 3);
    const double pressure = 1013.25 * std::exp(-f.alt / 8434.0);

    const bool fix = !(q.no_fix_at_start && frame < 3);
    const bool alt_here = fix && !(q.lost_at_end && near_end);
    const bool time_here = fix && !(q.time_lost_at_end && near_end);

    std::string r = "{\"serial\":\"" + serial + "\"";
    if (!q.no_type) {
        r += ",\"type\":\"";
        r += kind.type;
        r += '"';
        if (q.null_subtype) {
            r += ",\"subtype\":null";
        } else if (q.empty_subtype_first && first) {
            r += ",\"subtype\":\"\"";
        } else if (kind.subtype != nullptr) {
            r += ",\"subtype\":\"";
            r += kind.subtype;
            if (q.odd_bytes) r += "\\\"x\\\\\x01\xff";
            r += '"';
        }
    }
    char buf[512];
    std::snprintf(buf, sizeof(buf), ",\"frame\":%d", frame);
    r += buf;
    if (time_here) {
        r += q.time_key ? ",\"time\":\"" : ",\"datetime\":\"";
        r += iso_time(t, static_cast<int>(rng() % 1000));
        if (q.odd_bytes) r += "\\u00e9\t";
        r += '"';
    }
    if (fix) {
        std::snprintf(buf, sizeof(buf), ",\"lat\":%.6f,\"lon\":%.6f", f.lat, f.lon);
        r += buf;
    }
    if (q.nested_alt) {
        std::snprintf(buf, sizeof(buf), ",\"launch\":{\"alt\":%.1f}", 100.0 + frame % 7);
        r += buf;
    }
    if (alt_here) {
        if (q.altitude_key)
            std::snprintf(buf, sizeof(buf), ",\"alt\":null,\"altitude\":%.2f", f.alt);
        else if (q.exponent)
            std::snprintf(buf, sizeof(buf), ",\"alt\":%.4e", f.alt);
        else
            std::snprintf(buf, sizeof(buf), ",\"alt\":%.5f", f.alt);
        r += buf;
    }
    std::snprintf(buf, sizeof(buf),
                  ",\"vel_h\":%.1f,\"vel_v\":%.1f,\"heading\":%.1f,\"temp\":%.1f,"
                  "\"humidity\":%.1f,\"pressure\":%.2f,\"sats\":%d,\"batt\":%.1f,"
                  "\"freq\":%.3f,\"snr\":%.1f",
                  f.speed, vel_v, f.heading, temp, humidity, pressure,
                  fix ? 8 + static_cast<int>(rng() % 5) : 0, 2.6 + (rng() % 5) / 10.0, f.freq,
                  5.0 + (rng() % 200) / 10.0);
    r += buf;
    if (q.long_records && rng() % 50 == 0) {
        r += ",\"raw\":\"";
        r.append(2000 + rng() % 30000, 'a' + static_cast<char>(rng() % 26));
        r += '"';
    }
    r += ",\"received_at\":\"" + iso_time(t + 1, 0).substr(0, 19) + "Z\"}";
    return r;
}

void write_file(const fs::path& path, const std::string& content, std::time_t mtime) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

std::uint64_t generate_station(const std::string& station_dir, const StationShape& shape) {
    const fs::path sondes = fs::path(station_dir) / "logs" / "sondes";
    fs::create_directories(sondes);
    std::mt19937 rng(shape.seed);
    std::uint64_t total = 0;
    // A year of launches, twice a day, from 2024-01-01.
    const std::time_t year_start = 1704067200;

    for (int i = 0; i < shape.files; ++i) {
        const SondeKind& kind = kKinds[rng() % (sizeof(kKinds) / sizeof(kKinds[0]))];
        std::string serial = serial_for(kind, rng, i);
        const Quirks q = shape.irregular ? draw_quirks(rng) : Quirks{};
        if (shape.irregular && rng() % 25 == 0) serial += "\"q\x01\xe9";  // a name to escape
        const int records =
            shape.irregular ? static_cast<int>(rng() % (shape.records + 1)) : shape.records;
        const std::time_t launch = year_start + static_cast<std::time_t>(i) * 43200 +
                                   static_cast<std::time_t>(rng() % 600);

        Flight f{48.0 + (rng() % 1000) / 1000.0,
                 11.0 + (rng() % 1000) / 1000.0,
                 500.0,
                 static_cast<double>(rng() % 360),
                 3.0,
                 28000.0 + rng() % 8000,
                 kind.freq_low + (rng() % 100) / 100.0};
        const char* eol = q.crlf ? "\r\n" : "\n";
        std::string text;
        text.reserve(static_cast<size_t>(records) * 340);
        if (q.noise_lines) text += std::string("# decoder started") + eol + eol;
        for (int frame = 0; frame < records && !q.empty; ++frame) {
            const bool near_end = frame >= records - 1 - static_cast<int>(rng() % 40);
            std::string rec =
                record(kind, serial, frame, launch + frame, f, q, frame == 0, near_end, rng);
            if (q.no_records) rec = "frame " + std::to_string(frame) + " lost";
            text += rec;
            text += eol;
            if (q.noise_lines && rng() % 200 == 0) text += std::string("crc error") + eol;
        }
        if (q.half_written)
            text.resize(text.size() - std::min<size_t>(text.size(), 1 + rng() % 200));
        if (q.no_final_feed && !text.empty() && text.back() == '\n') text.pop_back();

        std::time_t mtime = launch + records;
        if (shape.irregular && rng() % 5 == 0) mtime = year_start;  // equal times
        write_file(sondes / (serial + ".json"), text, mtime);
        total += text.size();
    }
    if (shape.irregular) {
        // Entries that are not per-sonde logs.
        const std::string rec = "{\"subtype\":\"RS41-SGP\",\"alt\":1}\n";
        write_file(sondes / "A.JSON", rec, year_start);
        write_file(sondes / "B.json.bak", rec, year_start);
        write_file(sondes / ".json", rec, year_start);
        fs::create_directories(sondes / "C.json");
        write_file(sondes / "C.json" / "D.json", rec, year_start);
    }
    return total;
}

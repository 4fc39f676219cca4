// How far the landing prediction lands from where real sondes and the fake
// decoder's were last heard, and how often a falling sonde has one. Each
// flight is cut in its descent at 25, 20, 15 and 10 km where it was heard
// below; the station's own code (the track read record by record, its phase,
// and the prediction it would show) gets what a station had heard up to the
// cut and predicts the position at the altitude where the flight was last
// heard. The error is given with the descent's correction of the winds and
// without it, and set against the last position received (what a station
// without a prediction shows).
//
//   orva-bench-prediction [FLIGHTS [FIRST_SEED]]      (default 40 flights, seed 1)
//
// The real flights (RS41 flights logged as CSV by another station program,
// in ../shared/flights from the source root; left out where that folder is
// absent) are the judge: each becomes the sonde log the receiver would have
// written, read as the station reads its logs. The fake flights are a second
// opinion: their winds change by about 1.5 m/s an hour, mostly in swings
// over a few kilometres of height, so the descent meets other winds than the
// ascent measured, as real descents do. The fake logs are read as
// a station would have heard them: whole (a frame a second); with the
// descent heard once in 30 s and once in 90 s (as near the horizon); rough
// (ten minutes on the ground before the launch, reception gaps of 5 s to
// 2 min, repeated time stamps, a few metres of jitter); and heard on the way
// up only from 8 km on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "flight/flight_figures.h"
#include "flight/flight_log.h"
#include "flight/flight_track.h"
#include "flight/geo.h"
#include "flight/prediction/landing_prediction.h"
#include "real_flights.h"
#include "station/json_text.h"

namespace {

constexpr double kCuts[] = {25000, 20000, 15000, 10000};
constexpr int kCutCount = 4;
constexpr const char* kSites[] = {"48.1372,11.5756,520", "60.3,24.9,50", "-33.9,18.6,40",
                                  "39.7,-104.9,1600"};

struct Flight {
    std::vector<TrackPoint> points;
    std::size_t top = 0;      // the highest position
    std::size_t landing = 0;  // the first position back on the ground
};

bool number_after(const std::string& line, const char* key, double& out) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return false;
    char* end = nullptr;
    out = std::strtod(line.c_str() + at + std::char_traits<char>::length(key), &end);
    return end != line.c_str() + at + std::char_traits<char>::length(key);
}

// One flight of the fake decoder at one frame a second. Without pauses its
// clock stands still, so each frame's time is its number in the flight.
Flight fly(unsigned seed) {
    const std::string command = "sh '" ORVA_SOURCE_DIR
                                "/examples/fake-decoder/orva-fake-decoder' -t M10 -f json -d 1 "
                                "-r 0 -n 1 -l " +
                                std::string(kSites[seed % 4]) + " -S " + std::to_string(seed);
    Flight f;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return f;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) {
        const std::string line(buf);
        TrackPoint pt{1.7e9 + static_cast<double>(f.points.size()), 0, 0, 0};
        if (number_after(line, "\"lat\":", pt.lat) && number_after(line, "\"lon\":", pt.lon) &&
            number_after(line, "\"alt\":", pt.alt))
            f.points.push_back(pt);
    }
    pclose(p);
    for (std::size_t i = 0; i < f.points.size(); ++i)
        if (f.points[i].alt > f.points[f.top].alt) f.top = i;
    f.landing = f.points.size() - 1;
    while (f.landing > f.top && f.points[f.landing - 1].alt == f.points.back().alt) --f.landing;
    return f;
}

// The log as a station with poor reception would have it.
std::vector<TrackPoint> roughened(const std::vector<TrackPoint>& clean, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> jitter(0, 3);
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<TrackPoint> out;
    const TrackPoint& site = clean.front();
    for (int s = 600; s > 0; --s) {
        const geo::LatLon at = geo::moved_by({site.lat, site.lon}, {jitter(rng), jitter(rng)});
        out.push_back({site.t - s, at.lat, at.lon, site.alt + jitter(rng)});
    }
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (chance(rng) < 1.0 / 300) {
            i += 5 + static_cast<std::size_t>(chance(rng) * 115);  // a gap
            if (i >= clean.size()) i = clean.size() - 1;
        }
        const TrackPoint& c = clean[i];
        const geo::LatLon at = geo::moved_by({c.lat, c.lon}, {jitter(rng), jitter(rng)});
        out.push_back({c.t, at.lat, at.lon, c.alt + jitter(rng)});
        if (chance(rng) < 0.02) out.push_back({c.t, c.lat, c.lon, c.alt});  // the same time again
    }
    return out;
}

// The whole ascent, then one frame in `every` seconds after the top.
std::vector<TrackPoint> thinned(const std::vector<TrackPoint>& whole, std::size_t top,
                                std::size_t every) {
    std::vector<TrackPoint> out(whole.begin(), whole.begin() + top + 1);
    for (std::size_t i = top + every; i < whole.size(); i += every) out.push_back(whole[i]);
    if (out.back().t != whole.back().t) out.push_back(whole.back());
    return out;
}

struct Errors {
    std::vector<double> corrected, plain, last;
    int missing = 0;
};

struct Predictions {
    std::optional<geo::LatLon> corrected, plain;
};

// What the station would show from `log` up to and with `log[cut]`: its
// prediction with and without the descent's correction of the winds.
Predictions predicted(const std::vector<TrackPoint>& log, std::size_t cut, double ground) {
    FlightTrack track(2000, std::nullopt);
    for (std::size_t i = 0; i <= cut; ++i) track.add({log[i], "time"});
    const FlightFigures f = flight_figures(track, ground);
    Predictions out;
    const auto with = prediction_for(track, f.phase, f.burst, ground, WindCorrection::by_descent);
    const auto without = prediction_for(track, f.phase, f.burst, ground, WindCorrection::none);
    if (with) out.corrected = geo::LatLon{with->landing.lat, with->landing.lon};
    if (without) out.plain = geo::LatLon{without->landing.lat, without->landing.lon};
    return out;
}

// The share of the time from 60 s after the top to the last record in which
// the station, answering from the records heard so far, shows a prediction.
struct Coverage {
    double covered = 0;
    double total = 0;
};

void add_coverage(const std::vector<TrackPoint>& log, double top_t, double ground, Coverage& out) {
    FlightTrack track(2000, std::nullopt);
    const double from = top_t + 60;
    bool shown = false;
    double since = from;
    for (const TrackPoint& p : log) {
        if (p.t > from) {
            const double span = p.t - std::max(since, from);
            out.total += span;
            if (shown) out.covered += span;
            since = p.t;
        }
        track.add({p, "time"});
        if (p.t >= from - 120) shown = flight_figures(track, ground).prediction.has_value();
    }
}

// A real flight as the station reads its log: each record's position, and
// the record it came from.
struct HeardFlight {
    const RealFlight* flight;
    std::vector<TrackPoint> points;
    std::vector<std::size_t> record_of;  // of each point
    std::size_t top = 0;
};

HeardFlight heard(const RealFlight& f) {
    HeardFlight h{&f, {}, {}, 0};
    RecordReader reader;
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        if (const RecordFix* fix = reader.position(f.records[i])) {
            h.points.push_back(fix->point);
            h.record_of.push_back(i);
        }
    }
    for (std::size_t i = 0; i < h.points.size(); ++i)
        if (h.points[i].alt > h.points[h.top].alt) h.top = i;
    return h;
}

// What the station shows after reading `f`'s log up to the record of
// `points[cut]`, predicting down to `ground`.
Predictions predicted_from_log(const HeardFlight& f, std::size_t cut, double ground) {
    FlightLog log(2000, std::nullopt);
    RecordReader reader;
    for (std::size_t i = 0; i <= f.record_of[cut]; ++i)
        add_flight_record(log, reader, f.flight->records[i]);
    const FlightFigures figures = flight_figures(log.track, ground);
    Predictions out;
    for (const WindCorrection how : {WindCorrection::by_descent, WindCorrection::none}) {
        const auto p = prediction_for(log.track, figures.phase, figures.burst, ground, how);
        if (p)
            (how == WindCorrection::by_descent ? out.corrected : out.plain) =
                geo::LatLon{p->landing.lat, p->landing.lon};
    }
    return out;
}

// How the wind changed between the ascent and the descent, as the flights
// show it: in 1 km bands from 10 to 25 km, the mean motion on the way up
// against that on the way down (steps of up to 30 s), how far apart in
// time, and how alike the change is in bands 1 and 3 km apart (the mean
// product of the two changes over the mean of their squares: 1 when the
// change is the same, 0 when one tells nothing of the other).
struct WindChange {
    double difference = 0;  // sums over the bands both ways heard
    double hours = 0;
    int bands = 0;
    double alike_product[2] = {0, 0};  // 1 km and 3 km apart
    double alike_square[2] = {0, 0};
};

void add_wind_change(const std::vector<TrackPoint>& points, std::size_t top, WindChange& out) {
    constexpr int kLow = 10;
    constexpr int kBands = 15;
    struct Motion {
        double east = 0, north = 0, seconds = 0, time = 0;
    };
    Motion way[2][kBands];  // up, down
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const TrackPoint& a = points[i];
        const TrackPoint& b = points[i + 1];
        const double seconds = b.t - a.t;
        const int band = static_cast<int>(std::floor((a.alt + b.alt) / 2000)) - kLow;
        if (!(seconds > 0 && seconds <= 30) || band < 0 || band >= kBands) continue;
        const geo::EastNorth moved = geo::east_north_m({a.lat, a.lon}, {b.lat, b.lon});
        Motion& m = way[i < top ? 0 : 1][band];
        m.east += moved.east;
        m.north += moved.north;
        m.seconds += seconds;
        m.time += (a.t + b.t) / 2 * seconds;
    }
    std::optional<geo::EastNorth> change[kBands];
    for (int i = 0; i < kBands; ++i) {
        const Motion& up = way[0][i];
        const Motion& down = way[1][i];
        if (up.seconds < 5 || down.seconds < 5) continue;
        change[i] = geo::EastNorth{down.east / down.seconds - up.east / up.seconds,
                                   down.north / down.seconds - up.north / up.seconds};
        out.difference += std::hypot(change[i]->east, change[i]->north);
        out.hours += (down.time / down.seconds - up.time / up.seconds) / 3600;
        ++out.bands;
    }
    for (int i = 0; i < kBands; ++i) {
        for (int apart = 0; apart < 2; ++apart) {
            const int j = i + (apart == 0 ? 1 : 3);
            if (j >= kBands || !change[i] || !change[j]) continue;
            const geo::EastNorth a = *change[i];
            const geo::EastNorth b = *change[j];
            out.alike_product[apart] += a.east * b.east + a.north * b.north;
            out.alike_square[apart] +=
                (a.east * a.east + a.north * a.north + b.east * b.east + b.north * b.north) / 2;
        }
    }
}

void print_wind_change(const char* what, const WindChange& w) {
    if (w.bands == 0) return;
    std::printf(
        "  %-12s %5.2f m/s, %4.2f h apart (%3d bands); alike 1 km apart %5.2f, 3 km %5.2f\n", what,
        w.difference / w.bands, w.hours / w.bands, w.bands, w.alike_product[0] / w.alike_square[0],
        w.alike_product[1] / w.alike_square[1]);
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

void print_row(const char* what, const char* cut, const Errors& e) {
    int not_closer = 0;
    for (std::size_t i = 0; i < e.corrected.size(); ++i) not_closer += e.corrected[i] >= e.last[i];
    std::printf("%-20s %6s %4zu  %6.2f %6.2f %6.2f   %6.2f %6.2f %6.2f   %6.1f %6.1f  %4d %4d\n",
                what, cut, e.corrected.size(), quantile(e.corrected, 0.5),
                quantile(e.corrected, 0.9), quantile(e.corrected, 1), quantile(e.plain, 0.5),
                quantile(e.plain, 0.9), quantile(e.plain, 1), quantile(e.last, 0.5),
                quantile(e.last, 0.9), not_closer, e.missing);
}

}  // namespace

// Each real flight cut where its descent was heard below the cut, and all
// its cuts together.
WindChange score_real_flights(const std::vector<RealFlight>& flights) {
    WindChange winds;
    std::printf("Landing prediction error (km) on %zu real flights, cut in the descent at:\n\n",
                flights.size());
    std::printf("%-20s %6s %4s  %-22s   %-22s   %-13s  %-4s %-4s\n", "flight", "cut", "n",
                "corrected: med p90 max", "uncorrected: med p90 max", "last: med p90", "!<",
                "none");
    Errors all;
    int descents = 0;
    for (const RealFlight& rf : flights) {
        const HeardFlight f = heard(rf);
        if (f.points.empty()) continue;
        add_wind_change(f.points, f.top, winds);
        const TrackPoint& end = f.points.back();
        const std::string serial =
            extract_json_string(rf.records.front(), "serial").value_or(rf.name).substr(0, 20);
        bool cut_any = false;
        for (const double cut_alt : kCuts) {
            std::size_t cut = f.top;
            while (cut < f.points.size() && f.points[cut].alt > cut_alt) ++cut;
            if (cut + 1 >= f.points.size()) continue;  // not heard below the cut
            cut_any = true;
            const Predictions got = predicted_from_log(f, cut, end.alt);
            Errors one;
            for (Errors* e : {&one, &all}) {
                if (!got.corrected || !got.plain) {
                    ++e->missing;
                    continue;
                }
                const geo::LatLon real{end.lat, end.lon};
                e->corrected.push_back(geo::distance_km(*got.corrected, real));
                e->plain.push_back(geo::distance_km(*got.plain, real));
                e->last.push_back(geo::distance_km({f.points[cut].lat, f.points[cut].lon}, real));
            }
            char cut_name[16];
            std::snprintf(cut_name, sizeof cut_name, "%.0f km", cut_alt / 1000);
            print_row(serial.c_str(), cut_name, one);
        }
        descents += cut_any;
    }
    print_row("all real cuts", "all", all);
    std::printf("\n%d of the %zu flights were heard below 25 km on their way down.\n\n", descents,
                flights.size());
    return winds;
}

int main(int argc, char** argv) {
    const std::vector<RealFlight> real = read_real_flights(ORVA_SHARED_DIR "/flights");
    WindChange real_winds, fake_winds;
    if (real.empty())
        std::printf("No real flights in %s: the fake ones alone.\n\n", ORVA_SHARED_DIR "/flights");
    else
        real_winds = score_real_flights(real);

    const int flights = argc > 1 ? std::atoi(argv[1]) : 40;
    const unsigned first_seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    const char* variants[] = {"whole", "descent every 30 s", "descent every 90 s", "rough",
                              "heard from 8 km up"};
    constexpr int kVariants = 5;
    Errors errors[kVariants][kCutCount];
    Errors overall[kVariants];
    Coverage coverage[2];

    for (int n = 0; n < flights; ++n) {
        const unsigned seed = first_seed + n;
        const Flight f = fly(seed);
        if (f.points.size() < 100 || f.landing <= f.top) {
            std::fprintf(stderr, "flight %u: no flight\n", seed);
            return 1;
        }
        const TrackPoint& end = f.points[f.landing];
        const std::vector<TrackPoint> whole(f.points.begin(), f.points.begin() + f.landing + 1);
        add_wind_change(whole, f.top, fake_winds);
        std::vector<TrackPoint> logs[kVariants] = {whole,
                                                   thinned(whole, f.top, 30),
                                                   thinned(whole, f.top, 90),
                                                   roughened(whole, seed),
                                                   {}};
        for (const auto& p : whole)
            if (p.alt >= 8000 || p.t > whole[f.top].t) logs[4].push_back(p);

        for (int v = 0; v < kVariants; ++v) {
            const auto& log = logs[v];
            for (int c = 0; c < kCutCount; ++c) {
                // The moment the sonde passes the cut on its way down; the
                // station knows what it heard until then.
                std::size_t at = f.top;
                while (at < f.landing && whole[at].alt > kCuts[c]) ++at;
                std::size_t cut = 0;
                while (cut + 1 < log.size() && log[cut + 1].t <= whole[at].t) ++cut;
                const Predictions got = predicted(log, cut, end.alt);
                Errors* into[] = {&errors[v][c], &overall[v]};
                for (Errors* e : into) {
                    if (!got.corrected || !got.plain) {
                        ++e->missing;
                        continue;
                    }
                    const geo::LatLon real{end.lat, end.lon};
                    e->corrected.push_back(geo::distance_km(*got.corrected, real));
                    e->plain.push_back(geo::distance_km(*got.plain, real));
                    e->last.push_back(geo::distance_km({log[cut].lat, log[cut].lon}, real));
                }
            }
        }
        for (int i = 0; i < 2; ++i) add_coverage(logs[1 + i], whole[f.top].t, end.alt, coverage[i]);
    }

    std::printf("Landing prediction error (km) on %d fake flights, cut in the descent at:\n\n",
                flights);
    std::printf("%-20s %6s %4s  %-22s   %-22s   %-13s  %-4s %-4s\n", "log", "cut", "n",
                "corrected: med p90 max", "uncorrected: med p90 max", "last: med p90", "!<",
                "none");
    char cut_name[16];
    for (int v = 0; v < kVariants; ++v) {
        for (int c = 0; c < kCutCount; ++c) {
            std::snprintf(cut_name, sizeof cut_name, "%.0f km", kCuts[c] / 1000);
            print_row(variants[v], cut_name, errors[v][c]);
        }
        print_row(variants[v], "all", overall[v]);
    }
    std::printf("\n!<: predictions not closer than the last position; none: no prediction\n");
    std::printf("\nA prediction shown from 60 s after the burst to the last record:\n");
    for (int i = 0; i < 2; ++i)
        std::printf("  descent every %d s: %.1f %% of the time\n", i == 0 ? 30 : 90,
                    100 * coverage[i].covered / coverage[i].total);
    std::printf("\nThe wind's change between ascent and descent, 1 km bands from 10 to 25 km:\n");
    print_wind_change("real flights", real_winds);
    print_wind_change("fake flights", fake_winds);
    return 0;
}

// How far the landing prediction lands from where the fake decoder's sondes
// really came down. Each flight is cut in its descent at 20, 15 and 10 km;
// the model gets what a station had heard up to the cut and predicts the
// position at the altitude where the flight really ended. Its error is set
// against the last position received (what a station without a prediction
// shows) and against the plain model: the median of the fall's one-step
// values, and the lowest band's wind blowing on down to the ground.
//
//   orva-bench-prediction [FLIGHTS [FIRST_SEED]]      (default 40 flights, seed 1)
//
// The logs are read as a station would have heard them: clean; rough (ten
// minutes on the ground before the launch, reception gaps of 5 s to 2 min,
// repeated time stamps, a few metres of jitter); and heard on the way up
// only from 5, 8 or 12 km on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "descent.h"
#include "geo.h"
#include "landing_prediction.h"

namespace {

constexpr double kCuts[] = {20000, 15000, 10000};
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
        TrackPoint pt{static_cast<double>(f.points.size()), 0, 0, 0};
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

struct Errors {
    std::vector<double> model, plain, last;
    void add(double m, double f, double l) {
        model.push_back(m);
        plain.push_back(f);
        last.push_back(l);
    }
};

// The position the model (or with `how` a one-step fit, the plain model)
// gives at `ground` from the log up to `cut`, an index into `log`.
std::optional<geo::LatLon> predicted(const std::vector<TrackPoint>& log, std::size_t cut,
                                     double ground, descent::FallFit how) {
    AscentWinds winds;
    std::vector<TrackPoint> recent;
    for (std::size_t i = 0; i <= cut; ++i) {
        winds.add(log[i]);
        if (log[i].t >= log[cut].t - 60) recent.push_back(log[i]);
    }
    std::optional<LandingPrediction> p;
    if (how == descent::FallFit::median_of_pairs) {
        p = predict_landing(winds, recent, ground);
    } else if (const auto k = descent::fit_fall_constant(recent, how); k && winds.wind_at(0)) {
        p = descent::fly_down(recent.back(), *k, ground, [&](double alt) {
            const auto w = winds.wind_at(alt);
            return geo::EastNorth{w->first, w->second};
        });
    }
    if (!p) return std::nullopt;
    return geo::LatLon{p->landing.lat, p->landing.lon};
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

void print_row(const char* what, double cut, const Errors& e, int missing) {
    int not_closer = 0;
    for (std::size_t i = 0; i < e.model.size(); ++i) not_closer += e.model[i] >= e.last[i];
    std::printf(
        "%-22s %5.0f km %4zu  %6.2f %6.2f %6.2f   %6.2f %6.2f %6.2f   %6.1f %6.1f %6.1f  %4d %4d\n",
        what, cut / 1000, e.model.size(), quantile(e.model, 0.5), quantile(e.model, 0.9),
        quantile(e.model, 1), quantile(e.plain, 0.5), quantile(e.plain, 0.9), quantile(e.plain, 1),
        quantile(e.last, 0.5), quantile(e.last, 0.9), quantile(e.last, 1), not_closer, missing);
}

}  // namespace

int main(int argc, char** argv) {
    const int flights = argc > 1 ? std::atoi(argv[1]) : 40;
    const unsigned first_seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    const char* variants[] = {"clean", "rough", "heard from 5 km up", "heard from 8 km up",
                              "heard from 12 km up"};
    constexpr int kVariants = 5;
    Errors errors[kVariants][3];
    int missing[kVariants][3] = {};

    for (int n = 0; n < flights; ++n) {
        const unsigned seed = first_seed + n;
        const Flight f = fly(seed);
        if (f.points.size() < 100 || f.landing <= f.top) {
            std::fprintf(stderr, "flight %u: no flight\n", seed);
            return 1;
        }
        const TrackPoint& end = f.points[f.landing];
        const std::vector<TrackPoint> whole(f.points.begin(), f.points.begin() + f.landing + 1);
        std::vector<TrackPoint> logs[kVariants] = {whole, roughened(whole, seed), {}, {}, {}};
        for (const auto& p : whole) {
            if (p.alt >= 5000 || p.t > whole[f.top].t) logs[2].push_back(p);
            if (p.alt >= 8000 || p.t > whole[f.top].t) logs[3].push_back(p);
            if (p.alt >= 12000 || p.t > whole[f.top].t) logs[4].push_back(p);
        }

        for (int v = 0; v < kVariants; ++v) {
            const auto& log = logs[v];
            for (int c = 0; c < 3; ++c) {
                // The moment the sonde passes the cut on its way down; the
                // station knows what it heard until then.
                std::size_t at = f.top;
                while (at < f.landing && whole[at].alt > kCuts[c]) ++at;
                std::size_t cut = 0;
                while (cut + 1 < log.size() && log[cut + 1].t <= whole[at].t) ++cut;
                const auto model = predicted(log, cut, end.alt, descent::FallFit::median_of_pairs);
                const auto plain = predicted(log, cut, end.alt, descent::FallFit::median_of_steps);
                if (!model || !plain) {
                    ++missing[v][c];
                    continue;
                }
                const geo::LatLon real{end.lat, end.lon};
                errors[v][c].add(geo::distance_km(*model, real), geo::distance_km(*plain, real),
                                 geo::distance_km({log[cut].lat, log[cut].lon}, real));
            }
        }
    }

    std::printf("Landing prediction error (km) on %d fake flights, cut in the descent at:\n\n",
                flights);
    std::printf("%-22s %8s %4s  %-20s   %-20s   %-20s  %-4s %-4s\n", "log", "cut", "n",
                "model: median p90 max", "plain: median p90 max", "last position: med p90 max",
                "!<", "none");
    for (int v = 0; v < kVariants; ++v)
        for (int c = 0; c < 3; ++c) print_row(variants[v], kCuts[c], errors[v][c], missing[v][c]);
    std::printf("\n!<: predictions not closer than the last position; none: no prediction\n");
    return 0;
}

#include "descent.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "atmosphere.h"

namespace descent {

namespace {

constexpr double kStepSeconds = 5.0;
constexpr int kStepsPerPathPoint = 6;  // a path point every 30 s
constexpr double kLongestFallSeconds = 12 * 3600.0;

bool finite(const TrackPoint& p) {
    return std::isfinite(p.t) && std::isfinite(p.lat) && std::isfinite(p.lon) &&
           std::isfinite(p.alt);
}

// The integral of sqrt(density) from `low` to `high` metres (Simpson's rule):
// a fall between them at constant k takes this over k seconds.
double root_density_integral(double low, double high) {
    constexpr int kIntervals = 8;
    const double width = (high - low) / kIntervals;
    double sum = std::sqrt(atmosphere::isa_density(low)) + std::sqrt(atmosphere::isa_density(high));
    for (int i = 1; i < kIntervals; ++i)
        sum += (i % 2 ? 4 : 2) * std::sqrt(atmosphere::isa_density(low + i * width));
    return sum * width / 3;
}

// The smallest value at which the weights below and at it reach half the total.
double weighted_median(std::vector<std::pair<double, double>> values_weights) {
    std::sort(values_weights.begin(), values_weights.end());
    double total = 0;
    for (const auto& vw : values_weights) total += vw.second;
    double below = 0;
    for (const auto& vw : values_weights) {
        below += vw.second;
        if (below >= total / 2) return vw.first;
    }
    return values_weights.back().first;
}

}  // namespace

std::optional<double> fit_fall_constant(const std::vector<TrackPoint>& positions, Weighting how) {
    std::vector<std::pair<double, double>> steps;
    const TrackPoint* before = nullptr;
    for (const TrackPoint& p : positions) {
        if (!finite(p)) continue;
        if (before && p.t > before->t) {
            const double seconds = p.t - before->t;
            const double k = root_density_integral(p.alt, before->alt) / seconds;
            if (std::isfinite(k)) steps.emplace_back(k, how == Weighting::by_time ? seconds : 1.0);
        }
        if (!before || p.t > before->t) before = &p;
    }
    if (steps.empty()) return std::nullopt;
    const double k = weighted_median(std::move(steps));
    if (!(k > 0) || !std::isfinite(k)) return std::nullopt;
    return k;
}

double fall_speed(double k, double alt) {
    return k / std::sqrt(atmosphere::isa_density(alt));
}

std::optional<LandingPrediction> fly_down(const TrackPoint& from, double k, double ground_alt,
                                          const WindAt& wind) {
    if (!finite(from) || !std::isfinite(ground_alt) || !(from.alt > ground_alt) || !(k > 0) ||
        !std::isfinite(k))
        return std::nullopt;
    LandingPrediction out{from, from, {from}};
    geo::LatLon at{from.lat, from.lon};
    double alt = from.alt;
    double t = from.t;
    for (int step = 1;; ++step) {
        if (t - from.t > kLongestFallSeconds) return std::nullopt;
        // The speed at the step's middle altitude carries it the whole step.
        double seconds = kStepSeconds;
        double middle = std::max(alt - fall_speed(k, alt) * seconds / 2, ground_alt);
        double drop = fall_speed(k, middle) * seconds;
        const bool lands = alt - drop <= ground_alt;
        if (lands) {
            middle = (alt + ground_alt) / 2;
            drop = alt - ground_alt;
            seconds = drop / fall_speed(k, middle);
        }
        const geo::EastNorth w = wind(middle);
        at = geo::moved_by(at, {w.east * seconds, w.north * seconds});
        t += seconds;
        alt = lands ? ground_alt : alt - drop;
        const TrackPoint here{t, at.lat, at.lon, alt};
        if (!finite(here) || std::fabs(here.lat) > 90) return std::nullopt;
        if (lands) {
            out.landing = here;
            out.path.push_back(here);
            return out;
        }
        if (step % kStepsPerPathPoint == 0) out.path.push_back(here);
    }
}

}  // namespace descent

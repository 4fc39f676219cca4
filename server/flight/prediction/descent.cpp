#include "flight/prediction/descent.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "flight/prediction/atmosphere.h"

namespace descent {

namespace {

constexpr double kStepSeconds = 5.0;
constexpr int kStepsPerPathPoint = 6;  // a path point every 30 s
constexpr double kLongestFallSeconds = 12 * 3600.0;
constexpr std::size_t kMostPositionsFitted = 120;

bool finite(const TrackPoint& p) {
    return std::isfinite(p.t) && std::isfinite(p.lat) && std::isfinite(p.lon) &&
           std::isfinite(p.alt);
}

// The integral of sqrt(density) from `low` to `high` metres (Simpson's rule,
// exact to about 1e-7 over the few kilometres a minute of fall covers): a
// fall between them at constant k takes this over k seconds.
double root_density_integral(double low, double high) {
    constexpr int kIntervals = 16;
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

std::optional<double> fit_fall_constant(const std::vector<TrackPoint>& positions, FallFit how) {
    std::vector<TrackPoint> used;
    for (const TrackPoint& p : positions)
        if (finite(p) && (used.empty() || p.t > used.back().t)) used.push_back(p);
    if (used.size() < 2) return std::nullopt;
    // Many positions a second: every n-th of them (and the last) is enough,
    // and keeps the pairs few.
    if (used.size() > kMostPositionsFitted) {
        const std::size_t every = (used.size() + kMostPositionsFitted - 1) / kMostPositionsFitted;
        std::vector<TrackPoint> fewer;
        for (std::size_t i = (used.size() - 1) % every; i < used.size(); i += every)
            fewer.push_back(used[i]);
        used.swap(fewer);
    }
    // sqrt(density) integrated from the lowest position up to each: the
    // difference between two of them over the time between them is their k.
    double lowest = used.front().alt;
    for (const TrackPoint& p : used) lowest = std::min(lowest, p.alt);
    std::vector<double> above;
    for (const TrackPoint& p : used) above.push_back(root_density_integral(lowest, p.alt));

    std::vector<std::pair<double, double>> values_weights;
    for (std::size_t i = 0; i + 1 < used.size(); ++i) {
        const std::size_t last = how == FallFit::median_of_steps ? i + 1 : used.size() - 1;
        for (std::size_t j = i + 1; j <= last; ++j) {
            const double seconds = used[j].t - used[i].t;
            const double k = (above[i] - above[j]) / seconds;
            if (std::isfinite(k))
                values_weights.emplace_back(k, how == FallFit::median_of_steps ? 1.0 : seconds);
        }
    }
    if (values_weights.empty()) return std::nullopt;
    const double k = weighted_median(std::move(values_weights));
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

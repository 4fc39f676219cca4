#include "flight/prediction/landing_prediction.h"

#include <algorithm>
#include <cmath>

#include "flight/geo.h"
#include "flight/prediction/descent.h"

namespace {

// The last kilometres of the descent that measure how the wind changed; the
// time of descent over them at which that measure is trusted by half; and
// the distance below the sonde over which the change fades to 1/e.
constexpr double kChangeSpanMetres = 3000;
constexpr double kHalfTrustSeconds = 150;
constexpr double kChangeFadeMetres = 2000;

}  // namespace

std::optional<LandingPrediction> predict_landing(const AscentWinds& winds,
                                                 const std::vector<TrackPoint>& recent,
                                                 double ground_alt, WindCorrection how) {
    if (recent.empty()) return std::nullopt;
    const auto k = descent::fit_fall_constant(recent, descent::FallFit::median_of_pairs);
    if (!k) return std::nullopt;
    return predict_landing(winds, *k, recent.back(), ground_alt, how);
}

std::optional<LandingPrediction> predict_landing(const AscentWinds& winds, double k,
                                                 const TrackPoint& from, double ground_alt,
                                                 WindCorrection how) {
    // A sonde heard only on its way down has no winds to fall through: the
    // wind it drifts in now, held for every height below, can land it
    // farther off than its last position.
    const auto lowest = winds.lowest_heard();
    if (!lowest) return std::nullopt;
    // Below the lowest height heard the wind weakens evenly to calm at the
    // ground, rather than blowing all the way down as at that height, which
    // for a sonde heard only from high up is near the jet stream.
    //
    // The wind has changed since the ascent measured it an hour or two
    // earlier, and the descent has measured it again over the heights it
    // has passed; the change over its last 3 km is carried on down. On real
    // descents that change is another one a kilometre lower, and what a
    // sonde falling fast after the burst measures in a few seconds a band
    // is as much its swinging and its lag behind the wind as the wind: so
    // it fades to 1/e 2 km below the sonde, and counts by the time t the
    // descent took over those 3 km, t / (t + 150 s): 0.29 for a sonde
    // falling at 50 m/s, 0.57 for one falling at 15 m/s.
    std::optional<std::pair<double, double>> change;
    if (how == WindCorrection::by_descent) {
        if (const auto c = winds.change_since_ascent(from.alt, kChangeSpanMetres)) {
            const double trust = c->seconds / (c->seconds + kHalfTrustSeconds);
            change = std::make_pair(trust * c->east, trust * c->north);
        }
    }
    return descent::fly_down(from, k, ground_alt, [&](double alt) {
        auto w = winds.wind_at(alt);
        if (!w) return geo::EastNorth{0, 0};
        if (change) {
            const double weight = std::exp(-std::max(0.0, from.alt - alt) / kChangeFadeMetres);
            w->first += weight * change->first;
            w->second += weight * change->second;
        }
        const double share =
            alt < *lowest ? std::max(0.0, (alt - ground_alt) / (*lowest - ground_alt)) : 1.0;
        return geo::EastNorth{share * w->first, share * w->second};
    });
}

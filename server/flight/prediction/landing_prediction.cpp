#include "landing_prediction.h"

#include <algorithm>

#include "descent.h"
#include "geo.h"

std::optional<LandingPrediction> predict_landing(const AscentWinds& winds,
                                                 const std::vector<TrackPoint>& recent,
                                                 double ground_alt) {
    if (recent.empty()) return std::nullopt;
    const auto k = descent::fit_fall_constant(recent, descent::FallFit::median_of_pairs);
    if (!k) return std::nullopt;
    return predict_landing(winds, *k, recent.back(), ground_alt);
}

std::optional<LandingPrediction> predict_landing(const AscentWinds& winds, double k,
                                                 const TrackPoint& from, double ground_alt) {
    // A sonde heard only on its way down has no winds to fall through: the
    // wind it drifts in now, held for every height below, can land it
    // farther off than its last position.
    const auto lowest = winds.lowest_heard();
    if (!lowest) return std::nullopt;
    // Below the lowest height heard the wind weakens evenly to calm at the
    // ground, rather than blowing all the way down as at that height, which
    // for a sonde heard only from high up is near the jet stream.
    return descent::fly_down(from, k, ground_alt, [&](double alt) {
        const auto w = winds.wind_at(alt);
        if (!w) return geo::EastNorth{0, 0};
        const double share =
            alt < *lowest ? std::max(0.0, (alt - ground_alt) / (*lowest - ground_alt)) : 1.0;
        return geo::EastNorth{share * w->first, share * w->second};
    });
}

#include "landing_prediction.h"

#include "descent.h"
#include "geo.h"

std::optional<LandingPrediction> predict_landing(const AscentWinds& winds,
                                                 const std::vector<TrackPoint>& recent,
                                                 double ground_alt) {
    // A sonde heard only on its way down has no winds to fall through: the
    // wind it drifts in now, held for every height below, often lands
    // farther off than its last position.
    if (recent.empty() || !winds.wind_at(0)) return std::nullopt;
    const auto k = descent::fit_fall_constant(recent, descent::FallFit::median_of_pairs);
    if (!k) return std::nullopt;
    return descent::fly_down(recent.back(), *k, ground_alt, [&](double alt) {
        const auto w = winds.wind_at(alt);
        return w ? geo::EastNorth{w->first, w->second} : geo::EastNorth{0, 0};
    });
}

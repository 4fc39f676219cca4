#include "landing_prediction.h"

#include <cmath>

#include "descent.h"
#include "geo.h"

namespace {

// The sonde's mean drift over `recent`, for a log that holds no ascent (the
// station heard the sonde first on its way down): the wind it falls through
// now is then the best guess for every height.
geo::EastNorth recent_drift(const std::vector<TrackPoint>& recent) {
    const TrackPoint* first = nullptr;
    const TrackPoint* last = nullptr;
    for (const TrackPoint& p : recent) {
        if (!std::isfinite(p.t) || !std::isfinite(p.lat) || !std::isfinite(p.lon)) continue;
        if (!first) first = &p;
        last = &p;
    }
    if (!first || !(last->t > first->t)) return {0, 0};
    const geo::EastNorth moved =
        geo::east_north_m({first->lat, first->lon}, {last->lat, last->lon});
    const double seconds = last->t - first->t;
    return {moved.east / seconds, moved.north / seconds};
}

}  // namespace

std::optional<LandingPrediction> predict_landing(const AscentWinds& winds,
                                                 const std::vector<TrackPoint>& recent,
                                                 double ground_alt) {
    if (recent.empty()) return std::nullopt;
    const auto k = descent::fit_fall_constant(recent, descent::Weighting::by_time);
    if (!k) return std::nullopt;
    const geo::EastNorth drift = recent_drift(recent);
    return descent::fly_down(recent.back(), *k, ground_alt, [&](double alt) {
        const auto w = winds.wind_at(alt);
        return w ? geo::EastNorth{w->first, w->second} : drift;
    });
}

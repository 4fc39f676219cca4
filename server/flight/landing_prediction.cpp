#include "landing_prediction.h"

// Placeholder until the model lands: no winds, no prediction.
void AscentWinds::add(const TrackPoint&) {}

std::optional<std::pair<double, double>> AscentWinds::wind_at(double) const {
    return std::nullopt;
}

std::optional<LandingPrediction> predict_landing(const AscentWinds&, const std::vector<TrackPoint>&,
                                                 double) {
    return std::nullopt;
}

#pragma once
// How a sonde falls under its parachute: at altitude h it falls at
// k / sqrt(density(h)), the speed at which the air's drag carries its
// weight, and drifts with the wind. k is what the last minute of the fall
// shows; the flight down is then followed step by step to the ground.
#include <functional>
#include <optional>
#include <vector>

#include "geo.h"
#include "landing_prediction.h"

namespace descent {

// How much each step counts in the fit of k.
enum class Weighting {
    per_step,  // every step alike
    by_time,   // by the seconds it covers: a gap in reception counts for its length
};

// k for a fall through `positions` (in time order): the weighted median of
// the steps' own values, each the k that takes the sonde from the step's
// first altitude to its second in the step's time. Steps without time
// (repeated time stamps) and positions with a non-finite number are left
// out. Nothing unless the sonde is falling.
std::optional<double> fit_fall_constant(const std::vector<TrackPoint>& positions, Weighting how);

// The fall speed (m/s, downwards) at `alt` metres.
double fall_speed(double k, double alt);

// The wind (m/s east and north) at an altitude.
using WindAt = std::function<geo::EastNorth(double alt)>;

// The flight from `from` down to `ground_alt`, in steps of at most 5 s, the
// wind of each step taken at its middle altitude: a path point every 30 s
// of flight after `from`, and the landing last. Nothing when `from` is not
// above the ground or the fall would last more than 12 hours.
std::optional<LandingPrediction> fly_down(const TrackPoint& from, double k, double ground_alt,
                                          const WindAt& wind);

}  // namespace descent

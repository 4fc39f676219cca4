#pragma once
// How a sonde falls under its parachute: at altitude h it falls at
// k / sqrt(density(h)), the speed at which the air's drag carries its
// weight, and drifts with the wind. k is what the last minute of the fall
// shows; the flight down is then followed step by step to the ground.
#include <functional>
#include <optional>
#include <vector>

#include "flight/geo.h"
#include "flight/prediction/landing_prediction.h"

namespace descent {

// How k is fitted to the positions of the last minute of the fall.
enum class FallFit {
    // The median of the k of each step from one position to the next: the
    // plain fit, which a few metres of jitter on one-second steps already
    // throws off.
    median_of_steps,
    // The median of the k between every two positions, each pair counted by
    // the seconds between them: pairs far apart in time measure the fall
    // through the jitter, many positions close together or a long gap in
    // reception do not outvote the rest, and a wrong position is outvoted.
    median_of_pairs,
};

// k for a fall through `positions` (in time order): for each step or pair,
// the k that takes the sonde from the first altitude to the second in the
// time between them, and the median of those. Positions with a non-finite
// number and those whose time is not later than the one before are left
// out. Nothing unless the sonde is falling.
std::optional<double> fit_fall_constant(const std::vector<TrackPoint>& positions, FallFit how);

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

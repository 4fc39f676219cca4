#pragma once
// What the flight's track says about it: the burst, the rates of ascent and
// descent, the phase of the flight, and the landing prediction while it falls.
#include <optional>

#include "flight/flight_track.h"
#include "flight/prediction/landing_prediction.h"

enum class FlightPhase { unknown, ascent, descent, landed };

const char* phase_name(FlightPhase phase);

struct FlightFigures {
    std::optional<TrackPoint> burst;
    std::optional<double> ascent_rate;   // m/s, first position to the highest
    std::optional<double> descent_rate;  // m/s over the last 60 s after a burst, < 0 falling
    FlightPhase phase = FlightPhase::unknown;
    std::optional<LandingPrediction> prediction;  // while descending only
};

// The burst is the highest position once the log has gone on at least 60 s
// after it and the last position is at least 300 m lower.
std::optional<TrackPoint> find_burst(const FlightTrack& track);

// Whether a sonde gets a landing prediction, and which: one while it falls
// after a burst, from its last record, however thin the reception. Its phase
// and burst as flight_figures finds them.
std::optional<LandingPrediction> prediction_for(const FlightTrack& track, FlightPhase phase,
                                                const std::optional<TrackPoint>& burst,
                                                double ground_alt,
                                                WindCorrection how = WindCorrection::by_descent);

// `ground_alt`: where a prediction ends (the station's altitude, else 0).
// The phase is "descent" after a burst while the sonde falls faster than
// 1 m/s over the last 60 s, or, when they hold a single record, between the
// last two records up to 15 minutes apart; "landed" when it moves less than
// 10 m up or down over the same span.
FlightFigures flight_figures(const FlightTrack& track, double ground_alt);

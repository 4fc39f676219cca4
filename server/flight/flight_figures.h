#pragma once
// What the flight's track says about it: the burst, the rates of ascent and
// descent, the phase of the flight, and the landing prediction while it falls.
#include <optional>

#include "flight_track.h"
#include "landing_prediction.h"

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

// `ground_alt`: where a prediction ends (the station's altitude, else 0).
FlightFigures flight_figures(const FlightTrack& track, double ground_alt);

#include "flight_figures.h"

namespace {

constexpr double kBurstAfterSeconds = 60.0;
constexpr double kBurstDropMetres = 300.0;
constexpr double kMovingRate = 1.0;         // m/s up or down over the last 60 s
constexpr double kLandedChangeMetres = 10;  // over the last 60 s

std::optional<double> ascent_rate(const FlightTrack& track) {
    if (!track.first || !track.highest) return std::nullopt;
    const TrackPoint& a = track.first->point;
    const TrackPoint& b = track.highest->point;
    const double dt = b.t - a.t;
    if (!(dt > 0)) return std::nullopt;
    return (b.alt - a.alt) / dt;
}

FlightPhase phase_of(const FlightTrack& track, bool burst) {
    const auto rate = track.recent.vertical_rate();
    if (!burst) {
        return rate && *rate > kMovingRate ? FlightPhase::ascent : FlightPhase::unknown;
    }
    // A single record in the last 60 s tells neither way.
    if (!rate) return FlightPhase::unknown;
    if (*rate < -kMovingRate) return FlightPhase::descent;
    if (track.recent.altitude_change() < kLandedChangeMetres) return FlightPhase::landed;
    return FlightPhase::unknown;
}

}  // namespace

const char* phase_name(FlightPhase phase) {
    switch (phase) {
        case FlightPhase::ascent:
            return "ascent";
        case FlightPhase::descent:
            return "descent";
        case FlightPhase::landed:
            return "landed";
        case FlightPhase::unknown:
            break;
    }
    return "unknown";
}

std::optional<TrackPoint> find_burst(const FlightTrack& track) {
    if (!track.highest || !track.last) return std::nullopt;
    const TrackPoint& top = track.highest->point;
    const TrackPoint& now = track.last->point;
    if (now.t - top.t >= kBurstAfterSeconds && top.alt - now.alt >= kBurstDropMetres) return top;
    return std::nullopt;
}

FlightFigures flight_figures(const FlightTrack& track, double ground_alt) {
    FlightFigures f;
    f.burst = find_burst(track);
    f.ascent_rate = ascent_rate(track);
    if (f.burst) f.descent_rate = track.recent.vertical_rate();
    f.phase = phase_of(track, f.burst.has_value());
    if (f.phase == FlightPhase::descent)
        f.prediction = predict_landing(track.winds, track.recent.to_vector(), ground_alt);
    return f;
}

#include "flight/flight_figures.h"

#include <cmath>
#include <vector>

#include "flight/prediction/descent.h"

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

// Reception thins out as a sonde nears the horizon: frames seconds to
// minutes apart. Two records further apart than this say nothing of what
// the sonde does now (it may have landed and been carried off, or be the
// next flight).
constexpr double kLongestGapSeconds = 15 * 60.0;

// How the sonde moves now: over the last 60 s when they hold two records
// apart in time, else between the last two records when they are at most
// 15 minutes apart.
struct Motion {
    double rate;    // m/s, < 0 falling
    double change;  // metres up or down
};

std::optional<Motion> motion_now(const FlightTrack& track) {
    if (const auto rate = track.recent.vertical_rate())
        return Motion{*rate, track.recent.altitude_change()};
    if (!track.previous || !track.last) return std::nullopt;
    const TrackPoint& a = *track.previous;
    const TrackPoint& b = track.last->point;
    const double dt = b.t - a.t;
    if (!(dt > 0) || dt > kLongestGapSeconds) return std::nullopt;
    return Motion{(b.alt - a.alt) / dt, std::fabs(b.alt - a.alt)};
}

FlightPhase phase_of(const FlightTrack& track, bool burst) {
    const auto now = motion_now(track);
    if (!burst) {
        return now && now->rate > kMovingRate ? FlightPhase::ascent : FlightPhase::unknown;
    }
    if (!now) return FlightPhase::unknown;
    if (now->rate < -kMovingRate) return FlightPhase::descent;
    if (now->change < kLandedChangeMetres) return FlightPhase::landed;
    return FlightPhase::unknown;
}

// The fall constant: from the records of the last minute when they are
// two or more, else from the last two records however far apart, else from
// the burst to the last record.
std::optional<double> fall_constant(const FlightTrack& track, const TrackPoint& burst) {
    const std::vector<TrackPoint> minute = track.recent.to_vector();
    if (minute.size() >= 2)
        return descent::fit_fall_constant(minute, descent::FallFit::median_of_pairs);
    const TrackPoint& first = track.previous ? *track.previous : burst;
    return descent::fit_fall_constant({first, track.last->point},
                                      descent::FallFit::median_of_pairs);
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

std::optional<LandingPrediction> prediction_for(const FlightTrack& track, FlightPhase phase,
                                                const std::optional<TrackPoint>& burst,
                                                double ground_alt, WindCorrection how) {
    if (phase != FlightPhase::descent || !burst || !track.last) return std::nullopt;
    const auto k = fall_constant(track, *burst);
    if (!k) return std::nullopt;
    return predict_landing(track.winds, *k, track.last->point, ground_alt, how);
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
    f.prediction = prediction_for(track, f.phase, f.burst, ground_alt);
    return f;
}

#pragma once

namespace radio {

// Where a sonde was at one moment, as far as a step from one frame to the next is checked.
struct TrackPoint {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    double lat = 0, lon = 0, alt = 0;
    double vel_h = 0, vel_v = 0;  // m/s, as the sonde sent them
};

// Seconds from a to b, by their dates and times.
double seconds_between(const TrackPoint& a, const TrackPoint& b);

// Whether b can follow a: at most a minute later, and no farther, across or up, than the faster
// of their speeds (and some) allows. A frame that passed its check only by chance seldom does.
bool plausible_step(const TrackPoint& a, const TrackPoint& b);

}  // namespace radio

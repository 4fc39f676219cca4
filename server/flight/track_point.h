#pragma once
// A position of the sonde at a time: what a log record gives, and what the
// track, the landing prediction and the answers are made of.

struct TrackPoint {
    double t;    // Unix seconds
    double lat;  // degrees
    double lon;  // degrees
    double alt;  // metres
};

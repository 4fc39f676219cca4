#pragma once

namespace radio::rs41 {

struct Geodetic {
    double lat;  // degrees
    double lon;  // degrees, -180..180
    double alt;  // metres above the WGS84 ellipsoid
};

struct GroundMotion {
    double vel_h;    // m/s
    double heading;  // degrees from true north, 0..360
    double vel_v;    // m/s, up
};

// Earth-centred, Earth-fixed metres to WGS84 latitude, longitude and height.
Geodetic ecefToWgs84(double x, double y, double z);

// ECEF velocity (m/s) as seen from a place: horizontal speed, heading and climb.
GroundMotion groundMotion(const Geodetic& at, double vx, double vy, double vz);

// WGS84 to ECEF, for the tests' frames.
void wgs84ToEcef(const Geodetic& g, double& x, double& y, double& z);

}  // namespace radio::rs41

#include "radio/rs41/geodesy.h"

#include <cmath>

namespace radio::rs41 {
namespace {

constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
constexpr double kE2 = kF * (2.0 - kF);
constexpr double kDeg = 180.0 / M_PI;

}  // namespace

Geodetic ecefToWgs84(double x, double y, double z) {
    const double p = std::hypot(x, y);
    const double lon = std::atan2(y, x);
    // Iterated latitude; five rounds reach well under a millimetre at sonde heights.
    double lat = std::atan2(z, p * (1.0 - kE2));
    double h = 0.0;
    for (int i = 0; i < 5; ++i) {
        const double s = std::sin(lat);
        const double n = kA / std::sqrt(1.0 - kE2 * s * s);
        h = p / std::cos(lat) - n;
        lat = std::atan2(z, p * (1.0 - kE2 * n / (n + h)));
    }
    const double s = std::sin(lat);
    const double n = kA / std::sqrt(1.0 - kE2 * s * s);
    // Near the poles p/cos(lat) loses precision; the z form holds there.
    h = std::fabs(lat) < 1.0 ? p / std::cos(lat) - n : z / s - n * (1.0 - kE2);
    return {lat * kDeg, lon * kDeg, h};
}

void wgs84ToEcef(const Geodetic& g, double& x, double& y, double& z) {
    const double lat = g.lat / kDeg, lon = g.lon / kDeg;
    const double s = std::sin(lat);
    const double n = kA / std::sqrt(1.0 - kE2 * s * s);
    x = (n + g.alt) * std::cos(lat) * std::cos(lon);
    y = (n + g.alt) * std::cos(lat) * std::sin(lon);
    z = (n * (1.0 - kE2) + g.alt) * s;
}

GroundMotion groundMotion(const Geodetic& at, double vx, double vy, double vz) {
    const double lat = at.lat / kDeg, lon = at.lon / kDeg;
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    const double east = -so * vx + co * vy;
    const double north = -sl * co * vx - sl * so * vy + cl * vz;
    const double up = cl * co * vx + cl * so * vy + sl * vz;
    double heading = std::atan2(east, north) * kDeg;
    if (heading < 0) heading += 360.0;
    return {std::hypot(east, north), heading, up};
}

}  // namespace radio::rs41

#include "flight/geo.h"

#include <cmath>

namespace geo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusM = kEarthRadiusKm * 1000.0;

double radians(double deg) {
    return deg * kPi / 180.0;
}
double degrees(double rad) {
    return rad * 180.0 / kPi;
}

// The central angle between two points, in radians (haversine).
double central_angle(LatLon a, LatLon b) {
    const double dlat = radians(b.lat - a.lat);
    const double dlon = radians(b.lon - a.lon);
    const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(radians(a.lat)) * std::cos(radians(b.lat)) * std::sin(dlon / 2) *
                         std::sin(dlon / 2);
    return 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

// The initial bearing from the sines and cosines of both latitudes and of
// the longitude difference.
double bearing_from(double sin_phi1, double cos_phi1, double sin_phi2, double cos_phi2,
                    double sin_dlon, double cos_dlon) {
    const double y = sin_dlon * cos_phi2;
    const double x = cos_phi1 * sin_phi2 - sin_phi1 * cos_phi2 * cos_dlon;
    if (y == 0 && x == 0) return 0;
    const double b = std::fmod(degrees(std::atan2(y, x)) + 360.0, 360.0);
    return b >= 360.0 ? 0 : b;
}

// The cosine of the central angle, from the same sines and cosines.
double cos_central(double sin_phi1, double cos_phi1, double sin_phi2, double cos_phi2,
                   double cos_dlon) {
    return sin_phi1 * sin_phi2 + cos_phi1 * cos_phi2 * cos_dlon;
}

}  // namespace

double distance_km(LatLon from, LatLon to) {
    return kEarthRadiusKm * central_angle(from, to);
}

double bearing_deg(LatLon from, LatLon to) {
    const double phi1 = radians(from.lat);
    const double phi2 = radians(to.lat);
    const double dlon = radians(to.lon - from.lon);
    return bearing_from(std::sin(phi1), std::cos(phi1), std::sin(phi2), std::cos(phi2),
                        std::sin(dlon), std::cos(dlon));
}

double elevation_deg(LatLon station, double station_alt, LatLon target, double target_alt) {
    // Station and target as radii from the Earth's centre, the angle between
    // them; the elevation is the angle of the line of sight above the
    // station's horizontal.
    const double theta = central_angle(station, target);
    const double r1 = kEarthRadiusM + station_alt;
    const double r2 = kEarthRadiusM + target_alt;
    return degrees(std::atan2(r2 * std::cos(theta) - r1, r2 * std::sin(theta)));
}

DistanceOrder::DistanceOrder(LatLon from)
    : lon_(from.lon),
      sin_lat_(std::sin(radians(from.lat))),
      cos_lat_(std::cos(radians(from.lat))) {}

double DistanceOrder::nearness(LatLon to) const {
    const double lat = radians(to.lat);
    return cos_central(sin_lat_, cos_lat_, std::sin(lat), std::cos(lat),
                       std::cos(radians(to.lon - lon_)));
}

DistanceOrder::Seen DistanceOrder::seen(LatLon to) const {
    const double phi2 = radians(to.lat);
    const double dlon = radians(to.lon - lon_);
    const double sin_phi2 = std::sin(phi2);
    const double cos_phi2 = std::cos(phi2);
    const double sin_dlon = std::sin(dlon);
    const double cos_dlon = std::cos(dlon);
    return {cos_central(sin_lat_, cos_lat_, sin_phi2, cos_phi2, cos_dlon),
            bearing_from(sin_lat_, cos_lat_, sin_phi2, cos_phi2, sin_dlon, cos_dlon)};
}

namespace {

// sin x and cos x for |x| <= pi/2 by their Taylor series to x^15 and x^16:
// the terms left out are below 6.1e-12 and 5.3e-13 there, and the rounding
// of the sums below 1e-15.
double short_sin(double x) {
    const double x2 = x * x;
    double s = -1.0 / 1307674368000.0;  // -1/15!
    s = s * x2 + 1.0 / 6227020800.0;
    s = s * x2 - 1.0 / 39916800.0;
    s = s * x2 + 1.0 / 362880.0;
    s = s * x2 - 1.0 / 5040.0;
    s = s * x2 + 1.0 / 120.0;
    s = s * x2 - 1.0 / 6.0;
    return x + x * x2 * s;
}
double short_cos(double x) {
    const double x2 = x * x;
    double c = 1.0 / 20922789888000.0;  // 1/16!
    c = c * x2 - 1.0 / 87178291200.0;
    c = c * x2 + 1.0 / 479001600.0;
    c = c * x2 - 1.0 / 3628800.0;
    c = c * x2 + 1.0 / 40320.0;
    c = c * x2 - 1.0 / 720.0;
    c = c * x2 + 1.0 / 24.0;
    c = c * x2 - 0.5;
    return 1.0 + x2 * c;
}

// cos x and sin x for |x| <= 2 pi (a difference of two longitudes): folded
// into [0, pi/2] by cos x = cos(2 pi - x) = -cos(pi - x), and into
// [-pi/2, pi/2] by sin x = sin(x - 2 pi) = sin(pi - x).
double rough_cos(double x) {
    x = std::fabs(x);
    if (x > kPi) x = 2 * kPi - x;
    return x > kPi / 2 ? -short_cos(kPi - x) : short_cos(x);
}
double rough_sin(double x) {
    if (x > kPi) x -= 2 * kPi;
    if (x < -kPi) x += 2 * kPi;
    if (x > kPi / 2) x = kPi - x;
    if (x < -kPi / 2) x = -kPi - x;
    return short_sin(x);
}

}  // namespace

double DistanceOrder::rough_nearness(LatLon to) const {
    const double lat = radians(to.lat);
    return cos_central(sin_lat_, cos_lat_, short_sin(lat), short_cos(lat),
                       rough_cos(radians(to.lon - lon_)));
}

DistanceOrder::RoughSeen DistanceOrder::rough_seen(LatLon to) const {
    const double lat = radians(to.lat);
    const double dlon = radians(to.lon - lon_);
    const double sin_phi2 = short_sin(lat);
    const double cos_phi2 = short_cos(lat);
    const double cos_dlon = rough_cos(dlon);
    return {cos_central(sin_lat_, cos_lat_, sin_phi2, cos_phi2, cos_dlon),
            cos_lat_ * sin_phi2 - sin_lat_ * cos_phi2 * cos_dlon, rough_sin(dlon) * cos_phi2};
}

// The first place, or one whose rough nearness is too close to the
// farthest's to tell them apart.
bool FarthestSearch::offer_near_tie(const DistanceOrder& order, LatLon to, double rough) {
    if (!found_) {
        // Its nearness is below the 2 it is compared with unless it is NaN.
        if (std::isnan(rough)) return false;
        take(to, rough, std::nullopt);
        return true;
    }
    if (to.lat == at_.lat && to.lon == at_.lon) return false;
    const double computed = order.nearness(to);
    if (!(computed < nearness(order))) return false;
    take(to, rough, computed);
    return true;
}

bool TrackFarthest::offer(const DistanceOrder& order, double lat, double lon) {
    // The way moved a little over: the rounding of the sums stays far below
    // a billionth of a degree a step.
    constexpr double kRadiansPerDegree = kPi / 180 * (1 + 1e-9);
    constexpr double kStepSlackDegrees = 1e-9;
    const double moved = std::fabs(lat - last_.lat) + std::fabs(lon - last_.lon);
    floor_ -= (moved + kStepSlackDegrees) * kRadiansPerDegree;
    last_.lat = lat;
    last_.lon = lon;
    // Its nearness is at least the floor, and the farthest's at most its
    // rough nearness plus kRoughError: kApart leaves kRoughError more for
    // the rounding. A NaN floor decides nothing.
    if (search_.surely_nearer(floor_)) return false;
    const double rough = order.rough_nearness({lat, lon});
    floor_ = rough - DistanceOrder::kRoughError;
    return search_.offer(order, {lat, lon}, rough);
}

double FarthestSearch::nearness(const DistanceOrder& order) {
    if (!found_) return 2;
    if (!nearness_) nearness_ = order.nearness(at_);
    return *nearness_;
}

EastNorth east_north_m(LatLon from, LatLon to) {
    double dlon = to.lon - from.lon;
    if (dlon > 180) dlon -= 360;
    if (dlon < -180) dlon += 360;
    return {radians(dlon) * kEarthRadiusM * std::cos(radians((from.lat + to.lat) / 2)),
            radians(to.lat - from.lat) * kEarthRadiusM};
}

LatLon moved_by(LatLon from, EastNorth d) {
    const double lat = from.lat + degrees(d.north / kEarthRadiusM);
    const double c = std::cos(radians((from.lat + lat) / 2));
    const double lon = from.lon + (c > 1e-12 ? degrees(d.east / (kEarthRadiusM * c)) : 0.0);
    return {lat, normal_longitude(lon)};
}

double normal_longitude(double lon) {
    if (lon >= -180 && lon <= 180) return lon;
    double l = std::fmod(lon + 180, 360);  // any sign, |l| < 360; NaN stays NaN
    if (l < 0) l += 360;
    return l - 180;
}

}  // namespace geo

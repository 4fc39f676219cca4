#pragma once
// Where a sonde is seen from the station, and the local east/north metres the
// flight's winds are measured in. Every distance, bearing and angle the
// station shows is computed here. Angles in degrees, distances in metres
// unless the name says km, Earth a sphere of mean radius 6371.0 km.

#include <optional>

namespace geo {

constexpr double kEarthRadiusKm = 6371.0;

struct LatLon {
    double lat;
    double lon;
};

// Great-circle distance (haversine).
double distance_km(LatLon from, LatLon to);
// Initial bearing from true north, 0 <= bearing < 360; 0 for the same point.
double bearing_deg(LatLon from, LatLon to);
// Angle above the station's horizon of a target at `target_alt` metres, seen
// from `station_alt` metres, the Earth's curvature included: a target on the
// ground far away is below the horizon.
double elevation_deg(LatLon station, double station_alt, LatLon target, double target_alt);

// Puts places in order of their distance from one place, cheaper than the
// haversine per place: the cosine of the central angle falls as the distance
// grows. For finding the farthest of many; the distance itself comes from
// distance_km.
class DistanceOrder {
  public:
    explicit DistanceOrder(LatLon from);
    // Larger is nearer.
    double nearness(LatLon to) const;

    // The nearness and bearing_deg(from, to) at once, sharing their sines:
    // each equals its own computation exactly.
    struct Seen {
        double nearness;
        double bearing_deg;
    };
    Seen seen(LatLon to) const;

    // The nearness within kRoughError of nearness(to) (for any place in
    // range; NaN for NaN), from short polynomials instead of the library's
    // sines: a search for the farthest place computes nearness() only for
    // the places whose rough nearness is too close to tell apart.
    double rough_nearness(LatLon to) const;
    static constexpr double kRoughError = 1e-11;

    // The rough nearness with the place's direction from `from`: its north
    // and east parts, whose angle (atan2(east, north)) is the bearing as
    // seen() computes it from the exact parts; each within kRoughError of
    // the exact one.
    struct RoughSeen {
        double nearness;
        double north;
        double east;
    };
    RoughSeen rough_seen(LatLon to) const;

  private:
    double lon_;
    double sin_lat_;
    double cos_lat_;
};

// The farthest of places offered one after another from a DistanceOrder's
// `from`: the first whose nearness is below that of all before it. Most
// places are told apart by their rough nearness alone: those clearly
// farther become the farthest, those clearly nearer are passed by, and only
// near ties (the same distance within about 1e-11, a place offered again)
// compare their nearness as computed, the farthest's computed once needed.
// The choice is the one comparing every place's nearness would make.
class FarthestSearch {
  public:
    // Whether `to`, whose rough nearness is `rough`, is now the farthest.
    // Most places are clearly nearer, told here without a call.
    bool offer(const DistanceOrder& order, LatLon to, double rough) {
        if (found_ && rough > rough_ + kApart) return false;
        if (found_ && rough < rough_ - kApart) {  // clearly farther, as a receding sonde is
            take(to, rough, std::nullopt);
            return true;
        }
        return offer_near_tie(order, to, rough);
    }
    // The farthest's nearness (2 before any place was taken).
    double nearness(const DistanceOrder& order);
    // The same once nearness() was asked since the last place taken.
    double settled_nearness() const { return found_ ? nearness_.value() : 2; }
    // Whether a place whose nearness is at least `floor` is surely nearer
    // than the farthest: no place is taken then.
    bool surely_nearer(double floor) const { return found_ && floor > rough_ + kApart; }

  private:
    static constexpr double kApart = 2 * DistanceOrder::kRoughError;
    bool offer_near_tie(const DistanceOrder& order, LatLon to, double rough);
    void take(LatLon to, double rough, std::optional<double> nearness) {
        found_ = true;
        at_.lat = to.lat;  // field by field, see TrackFarthest::offer
        at_.lon = to.lon;
        rough_ = rough;
        nearness_ = nearness;
    }

    bool found_ = false;
    LatLon at_{0, 0};
    double rough_ = 2;
    std::optional<double> nearness_;  // once computed
};

// The farthest of the positions of one track, offered in the track's order.
// A track mostly moves a little from one position to the next, and the
// nearness falls by no more than the central angle moved (the cosine's
// slope is at most 1), which is at most the latitudes' difference plus the
// longitudes' (in radians): a position that cannot have come as far out as
// the farthest since the last one worked out is passed by without its
// rough nearness. A sonde lying where it landed, nearer than where it flew,
// is mostly passed by. The choice is the FarthestSearch's.
class TrackFarthest {
  public:
    // The place as its two numbers: a place passed whole gets a home in
    // memory, written in halves and read back at once (a stall).
    bool offer(const DistanceOrder& order, double lat, double lon);

  private:
    FarthestSearch search_;
    LatLon last_{0, 0};
    // No more than the nearness of the last position offered: that of the
    // last one worked out less the way moved since.
    double floor_ = -2;
};

// The east and north metres from `from` to `to` on the local tangent plane of
// `from` (exact enough over the few kilometres between two fixes).
struct EastNorth {
    double east;
    double north;
};
EastNorth east_north_m(LatLon from, LatLon to);
// The position `d` east/north metres from `from` (the inverse of the above),
// its longitude in [-180, 180] however far it moved.
LatLon moved_by(LatLon from, EastNorth d);
// The same meridian as `lon` in [-180, 180]; a non-finite number stays one.
double normal_longitude(double lon);

}  // namespace geo

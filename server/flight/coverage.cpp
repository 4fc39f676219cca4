#include "flight/coverage.h"

#include <algorithm>
#include <cmath>

#include "flight/flight_numbers.h"
#include "station/json_text.h"

int sector_of(double bearing_deg) {
    const int s = static_cast<int>(bearing_deg / kSectorDegrees);
    return std::clamp(s, 0, kCoverageSectors - 1);
}

namespace {

// The directions of the sectors' edges as north and east parts: edge k at
// k * 5 degrees, the last one north again.
struct Edge {
    double north;
    double east;
};
const std::array<Edge, kCoverageSectors + 1> kEdges = [] {
    std::array<Edge, kCoverageSectors + 1> edges{};
    for (int k = 0; k <= kCoverageSectors; ++k) {
        const double rad = k * kSectorDegrees * 3.14159265358979323846 / 180;
        edges[static_cast<std::size_t>(k)] = {std::cos(rad), std::sin(rad)};
    }
    return edges;
}();

}  // namespace

// The cross product of an edge and a direction is the direction's length
// times the sine of its angle past the edge (clockwise, as bearings turn).
// Both are at least kInside for a direction well inside the sector: each
// exact part differs by at most kRoughError, which moves the product by at
// most sqrt(2) * kRoughError; the rest covers the rounding of the edges, of
// the products and of the exact bearing (about 1e-14). Two positive sines
// put a direction within the sector's 5 degrees and nowhere else.
bool certainly_in_sector(int s, double north, double east) {
    constexpr double kInside = 4 * geo::DistanceOrder::kRoughError;
    const Edge& from = kEdges[static_cast<std::size_t>(s)];
    const Edge& to = kEdges[static_cast<std::size_t>(s) + 1];
    return from.north * east - from.east * north > kInside &&
           to.east * north - to.north * east > kInside;
}

// Most positions lie well inside a sector: their sector and whether they
// are its farthest follow from the rough parts; the exact bearing is
// computed near a sector's edge only.
void LogCoverage::add(const geo::DistanceOrder& order, const TrackPoint& p) {
    const geo::LatLon where{p.lat, p.lon};
    const geo::DistanceOrder::RoughSeen rough = order.rough_seen(where);
    auto it = sectors.begin() + static_cast<std::ptrdiff_t>(std::min(last, sectors.size()));
    if (it == sectors.end() || !certainly_in_sector(it->sector, rough.north, rough.east)) {
        // Another sector: the rough direction's, when it is certain.
        constexpr double kDegreesPerRadian = 57.295779513082320876798;
        const double rough_deg = std::atan2(rough.east, rough.north) * kDegreesPerRadian;
        const int guess = sector_of(rough_deg < 0 ? rough_deg + 360 : rough_deg);
        const int s = certainly_in_sector(guess, rough.north, rough.east)
                          ? guess
                          : sector_of(order.seen(where).bearing_deg);
        // A flight crosses few sectors: a short list kept in sector order.
        it = std::lower_bound(sectors.begin(), sectors.end(), s,
                              [](const Sector& a, int b) { return a.sector < b; });
        last = static_cast<std::size_t>(it - sectors.begin());
        if (it == sectors.end() || it->sector != s) {
            it = sectors.insert(it, Sector{s, {}, p, 1});
            it->search.offer(order, where, rough.nearness);  // the first is the farthest
            return;
        }
    }
    ++it->positions;
    if (it->search.offer(order, where, rough.nearness)) it->farthest = p;
}

void LogCoverage::settle(const geo::DistanceOrder& order) {
    for (Sector& s : sectors) s.search.nearness(order);
}

void StationCoverage::merge(const LogCoverage& log, const std::string& serial) {
    ++logs;
    frames += log.frames;
    for (const LogCoverage::Sector& s : log.sectors) {
        Sector& best = sectors[static_cast<std::size_t>(s.sector)];
        best.positions += s.positions;
        const double nearness = s.search.settled_nearness();
        if (!best.farthest || nearness < best.nearness ||
            (nearness == best.nearness && serial < best.serial)) {
            best.farthest = s.farthest;
            best.nearness = nearness;
            best.serial = serial;
        }
    }
}

std::string coverage_json(const geo::LatLon& station, const std::string& station_json,
                          const StationCoverage& coverage) {
    std::string out = "{\"station\":" + station_json +
                      ",\"logs\":" + std::to_string(coverage.logs) +
                      ",\"frames\":" + std::to_string(coverage.frames) + ",\"sectors\":[";
    for (int i = 0; i < kCoverageSectors; ++i) {
        const StationCoverage::Sector& s = coverage.sectors[static_cast<std::size_t>(i)];
        if (i > 0) out += ',';
        out += "{\"from\":" + std::to_string(static_cast<int>(i * kSectorDegrees));
        if (s.farthest) {
            const TrackPoint& p = *s.farthest;
            out += ",\"range_km\":" +
                   number_text(geo::distance_km(station, {p.lat, p.lon}), NumberKind::kilometres) +
                   ",\"lat\":" + number_text(p.lat, NumberKind::degrees) +
                   ",\"lon\":" + number_text(p.lon, NumberKind::degrees) +
                   ",\"alt\":" + number_text(p.alt, NumberKind::metres) + ",\"serial\":\"" +
                   json_escape(s.serial) + "\",\"t\":" + number_text(p.t, NumberKind::time);
        } else {
            out +=
                ",\"range_km\":null,\"lat\":null,\"lon\":null,\"alt\":null,\"serial\":null,"
                "\"t\":null";
        }
        out += ",\"frames\":" + std::to_string(s.positions) + '}';
    }
    out += "]}";
    return out;
}

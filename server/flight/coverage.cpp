#include "coverage.h"

#include <algorithm>

#include "flight_numbers.h"
#include "json_text.h"

int sector_of(double bearing_deg) {
    const int s = static_cast<int>(bearing_deg / kSectorDegrees);
    return std::clamp(s, 0, kCoverageSectors - 1);
}

void LogCoverage::add(const geo::DistanceOrder& order, const TrackPoint& p) {
    const geo::LatLon where{p.lat, p.lon};
    const geo::DistanceOrder::Seen seen = order.seen(where);
    const int s = sector_of(seen.bearing_deg);
    const double nearness = seen.nearness;
    // A flight crosses few sectors: a short list kept in sector order.
    auto it = std::lower_bound(sectors.begin(), sectors.end(), s,
                               [](const Sector& a, int b) { return a.sector < b; });
    if (it == sectors.end() || it->sector != s) {
        sectors.insert(it, Sector{s, nearness, p, 1});
        return;
    }
    ++it->positions;
    if (nearness < it->nearness) {
        it->nearness = nearness;
        it->farthest = p;
    }
}

void StationCoverage::merge(const LogCoverage& log, const std::string& serial) {
    ++logs;
    frames += log.frames;
    for (const LogCoverage::Sector& s : log.sectors) {
        Sector& best = sectors[static_cast<std::size_t>(s.sector)];
        best.positions += s.positions;
        if (!best.farthest || s.nearness < best.nearness ||
            (s.nearness == best.nearness && serial < best.serial)) {
            best.farthest = s.farthest;
            best.nearness = s.nearness;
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

#pragma once
// How far the station hears in each direction: for each 5-degree sector of
// bearing from the station, the farthest position heard in it and how many
// positions were heard there. Gathered per log (what a log's memory keeps)
// and merged over the logs for the answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flight/geo.h"
#include "flight/prediction/landing_prediction.h"

constexpr int kCoverageSectors = 72;
constexpr double kSectorDegrees = 5.0;

// The sector of a bearing (0 <= bearing < 360): 0 holds [0, 5).
int sector_of(double bearing_deg);

// One log's positions by sector, only the sectors it reached.
struct LogCoverage {
    struct Sector {
        int sector;
        geo::FarthestSearch search;  // its nearness is what merging compares
        TrackPoint farthest;
        std::int64_t positions;
    };
    std::int64_t frames = 0;  // lines holding "{"
    std::vector<Sector> sectors;
    // Where in `sectors` the position added last lies: a flight stays in
    // one sector for many positions, and a position is tried there first.
    std::size_t last = SIZE_MAX;

    // One position, in log order: the first of equally far ones stays.
    void add(const geo::DistanceOrder& order, const TrackPoint& p);
    // Computes each sector's farthest nearness, what merging compares.
    void settle(const geo::DistanceOrder& order);
};

// Whether every direction within geo::DistanceOrder::kRoughError (in each
// part) of the one given by its north and east parts lies in sector `s`:
// then the exact bearing does too. Two products, no arc tangent.
bool certainly_in_sector(int s, double north, double east);

// The station's coverage from many logs, in any order.
class StationCoverage {
  public:
    struct Sector {
        std::optional<TrackPoint> farthest;
        double nearness = 2;  // above any cosine
        std::string serial;
        std::int64_t positions = 0;
    };

    // Of two logs' equally far positions the smaller serial's wins, so that
    // the answer does not depend on the order of the listing.
    void merge(const LogCoverage& log, const std::string& serial);

    int logs = 0;
    std::int64_t frames = 0;
    std::array<Sector, kCoverageSectors> sectors{};
};

// {"station":...,"logs":N,"frames":N,"sectors":[72 x {"from","range_km",
// "lat","lon","alt","serial","t","frames"}]}; a sector never heard has nulls
// and "frames":0.
std::string coverage_json(const geo::LatLon& station, const std::string& station_json,
                          const StationCoverage& coverage);

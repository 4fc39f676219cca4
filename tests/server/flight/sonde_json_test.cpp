// The predicted landing as the answer gives it: where it is seen from the
// station, as for the last position, and null without a station.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flight/answers/sonde_json.h"

namespace {

std::string landing_of(const std::optional<StationPosition>& station) {
    const FlightLog log(2000, std::nullopt);
    FlightFigures figures;
    const TrackPoint from{1714557600, 1.1, 1.1, 900};
    const TrackPoint landing{1714557700, 1, 1, 0};
    figures.prediction = LandingPrediction{from, landing, {landing}};
    const std::string answer = sonde_json(SondeFile{"S", 0, 0}, station, log, figures);
    const std::size_t at = answer.find("\"landing\":");
    const std::size_t end = answer.find('}', at);
    return at == std::string::npos ? answer : answer.substr(at, end + 1 - at);
}

TEST(SondeJson, LandingFromTheStation) {
    // From 0,0 to 1,1: haversine h = sin²(0.5°)(1 + cos 1°) = 1.522932e-4,
    // 2·6371·asin(√h) = 157.249 km; the bearing is atan(cos 1°) = 44.9956°
    // (from the landing back to the station it would be 225).
    EXPECT_EQ(landing_of(StationPosition{{0, 0}, 0}),
              "\"landing\":{\"t\":1714557700,\"lat\":1,\"lon\":1,\"alt\":0,"
              "\"range_km\":157.249,\"bearing\":45}");
    EXPECT_EQ(landing_of(std::nullopt),
              "\"landing\":{\"t\":1714557700,\"lat\":1,\"lon\":1,\"alt\":0,"
              "\"range_km\":null,\"bearing\":null}");
}

}  // namespace

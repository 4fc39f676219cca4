// Real RS41 flights (../shared/flights from the project root), each read
// record by record as the station reads a sonde's log, with the figures it
// would show after every record. A station must not invent a descent: no
// landing prediction before the burst is known, none while the phase is not
// "descent", and none at all for the flights lost during the ascent or at
// the top. The two heard far down, and the one heard 3.6 km down before it
// was lost, do get one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flight/flight_figures.h"
#include "flight/flight_log.h"
#include "real_flights.h"

namespace {

struct Case {
    const char* serial;
    bool heard_falling;  // whether a station hears it fall after its burst
};

TEST(RealFlights, APredictionOnlyAfterTheBurstWhileTheSondeFalls) {
    const std::vector<RealFlight> flights = read_real_flights(ORVA_SHARED_DIR "/flights");
    if (flights.empty())
        GTEST_SKIP() << "no real flights in " ORVA_SHARED_DIR
                        "/flights (../shared/flights from "
                        "the project root is absent)";
    const Case cases[] = {
        {"Y0342986", true},  {"Y0322351", true},  {"Y0342988", true},  {"Y0322133", false},
        {"Y0342990", false}, {"Y0322353", false}, {"Y0342989", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const auto f = std::find_if(flights.begin(), flights.end(), [&](const RealFlight& r) {
            return r.name.find(c.serial) != std::string::npos;
        });
        ASSERT_NE(f, flights.end());
        FlightLog log(2000, std::nullopt);
        RecordReader reader;
        int predicted = 0;
        int wrong = 0;  // predictions without a burst or outside the descent
        for (const std::string& record : f->records) {
            add_flight_record(log, reader, record);
            const FlightFigures figures = flight_figures(log.track, 0);
            if (!figures.prediction) continue;
            ++predicted;
            if (!figures.burst || figures.phase != FlightPhase::descent) {
                if (++wrong == 1)
                    ADD_FAILURE() << "a prediction at " << record << " in phase "
                                  << phase_name(figures.phase)
                                  << (figures.burst ? "" : " before the burst is known");
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(predicted > 0, c.heard_falling) << predicted << " records with a prediction";
    }
}

}  // namespace

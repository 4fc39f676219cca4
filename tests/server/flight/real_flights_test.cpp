// Real RS41 flights (../shared/flights from the project root), each read
// record by record as the station reads a sonde's log, with the figures it
// would show after every record. A station must not invent a descent: no
// landing prediction before the burst is known, none while the phase is not
// "descent", and none at all for the flights lost during the ascent or at
// the top. The two heard far down, and the one heard 3.6 km down before it
// was lost, do get one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// The CSV's rows become the records the receiver writes, which the station
// reads back as the same positions: its columns found by name, rows without
// a time or a position, or with a number that is none, left out.
TEST(RealFlights, CsvRowsBecomeSondeLogRecords) {
    const std::string csv =
        "serial,timestamp,alt,lat,lon,vel_v,type,freq_mhz\r\n"
        "Y1,2026-07-12T11:56:10.002Z,3087.3,21.02924,105.78593,7.3,RS41,403.000\r\n"
        "Y1,2026-07-12T11:56:11.002Z,3093,,105.78580,5.0,RS41,403.000\n"
        "Y1,2026-07-12T11:56:12.002Z,nan,21.02922,105.78580,5.0,RS41,403.000\n"
        "Y1,2026-07-12T11:56:13.002Z,3105x,21.02922,105.78580,5.0,RS41,403.000\n"
        "Y1,,3110,21.02922,105.78580,5.0,RS41,403.000\n"
        "Y1,2026-07-12T11:56:15.002Z,3120.5,21.0292,105.7857\n"
        "\n";
    const std::vector<std::string> records = sonde_log_of_csv(csv);
    ASSERT_EQ(records,
              (std::vector<std::string>{
                  "{\"serial\":\"Y1\",\"type\":\"RS41\",\"datetime\":\"2026-07-12T11:56:10.002Z\","
                  "\"lat\":21.02924,\"lon\":105.78593,\"alt\":3087.3,\"vel_v\":7.3,\"freq\":403}",
                  "{\"serial\":\"Y1\",\"datetime\":\"2026-07-12T11:56:15.002Z\",\"lat\":21.0292,"
                  "\"lon\":105.7857,\"alt\":3120.5}"}));
    const auto first = read_record_position(records[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->time, "2026-07-12T11:56:10.002Z");
    EXPECT_EQ(first->point.lat, 21.02924);
    EXPECT_EQ(first->point.lon, 105.78593);
    EXPECT_EQ(first->point.alt, 3087.3);
    // A log without a position's columns gives nothing.
    EXPECT_TRUE(sonde_log_of_csv("timestamp,serial,alt\n2026-07-12T11:56:10Z,Y1,3000\n").empty());
}

TEST(RealFlights, APredictionOnlyAfterTheBurstWhileTheSondeFalls) {
    if (!std::filesystem::is_directory(ORVA_SHARED_DIR "/flights"))
        GTEST_SKIP() << "no real flights: " ORVA_SHARED_DIR
                        "/flights (../shared/flights from "
                        "the project root) is absent";
    const std::vector<RealFlight> flights = read_real_flights(ORVA_SHARED_DIR "/flights");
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

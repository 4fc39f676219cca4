// The texts the uploads send: APRS passcodes and object packets, tracker frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "upload/aprs_text.h"
#include "upload/status.h"
#include "upload/tracker_frame.h"
#include "upload/tracker_uploader.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AprsPasscode, HashesTheCallsignWithoutSsidInPairs) {
    struct Case {
        const char* callsign;
        int passcode;
    } cases[] = {
        {"N0CALL", 13023},    // the well-known example
        {"n0call-9", 13023},  // SSID and case do not count
        {"DL1ABC", 17580},    // worked by hand: 0x73E2 ^ 0x444C ^ 0x3141 ^ 0x4243
        {"K1A", 31187},       // an odd length: the last byte alone, shifted
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upload::aprs_passcode(c.callsign), c.passcode) << c.callsign;
    }
}

TEST(AprsPosition, AnglesInDegreesAndHundredthsOfMinutes) {
    struct Case {
        double value;
        bool latitude;
        const char* text;
    } cases[] = {
        {48.1372, true, "4808.23N"},      {-33.8688, true, "3352.13S"},
        {0.0, true, "0000.00N"},          {-0.0000001, true, "0000.00N"},
        {11.999999, true, "1200.00N"},  // 59.99994 minutes round up into the degrees
        {-89.99999999, true, "9000.00S"}, {0.0, false, "00000.00E"},
        {11.5756, false, "01134.54E"},    {180.0, false, "18000.00E"},
        {-180.0, false, "18000.00W"},     {-70.9999999, false, "07100.00W"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.latitude ? upload::aprs_latitude(c.value) : upload::aprs_longitude(c.value),
                  c.text)
            << c.value;
    }
}

TEST(AprsPosition, CourseSpeedAndAltitude) {
    struct Course {
        double heading, speed;
        const char* text;
    } courses[] =
        {
            {0, 10, "360/019"},   {360, 10, "360/019"}, {359.6, 1, "360/002"},
            {90.4, 0, "090/000"}, {kNaN, 5, "000/000"}, {45, kNaN, "000/000"},
            {1, 1000, "001/999"},  // faster than three digits say
        };
    for (const Course& c : courses) {
        EXPECT_EQ(upload::aprs_course_speed(c.heading, c.speed), c.text) << c.heading;
    }
    struct Altitude {
        double metres;
        const char* text;
    } altitudes[] = {
        {0, "/A=000000"},       {1000, "/A=003281"},
        {-10, "/A=-00033"},     {35000, "/A=114829"},  // above 99,999 ft: still six digits
        {-100000, "/A=-99999"},
    };
    for (const Altitude& a : altitudes) {
        EXPECT_EQ(upload::aprs_altitude(a.metres), a.text) << a.metres;
    }
}

upload::StationInfo station() {
    upload::StationInfo s;
    s.callsign = "N0CALL-1";
    s.lat = 48.2;
    s.lon = 11.6;
    s.alt = 520;
    s.antenna = "1/4 wave";
    s.software_version = "0.1.0";
    return s;
}

TelemetryFrame parse(const std::string& line) {
    FrameReader reader;
    auto frame = reader.parseLine(line, 403.5, "ch1");
    EXPECT_TRUE(frame.has_value()) << line;
    return frame.value_or(TelemetryFrame{});
}

TEST(AprsObject, WholePacketAndHostileText) {
    TelemetryFrame f =
        parse(R"({"type":"RS41-SGP","id":"S3120458","frame":1,"datetime":"2024-05-01T09:40:22Z",)"
              R"("lat":48.1372,"lon":-11.5756,"alt":1234.5,"vel_h":10,"heading":90,"vel_v":5.2,)"
              R"("temp":-12.34,"freq":403.5})");
    EXPECT_EQ(upload::aprs_object("N0CALL", f, "094022", 402.0),
              "N0CALL>APZORV,TCPIP*:;S3120458 *094022h4808.23N/01134.54WO090/019/A=004050"
              " Clb=5.2m/s 403.500 MHz Type=RS41-SGP t=-12.3C\r\n");

    // Nothing from the sonde can end the line or start another packet.
    f.serial = "AB\r\nN0CALL>X";
    f.type = "RS41\r\nEVIL";
    f.vel_v = kNaN;
    f.temperature = kNaN;
    f.freq_mhz = kNaN;
    std::string packet = upload::aprs_object("N0CALL", f, "094022", 402.0);
    EXPECT_EQ(packet.find("\r\n"), packet.size() - 2) << packet;
    EXPECT_NE(packet.find(";AB__N0CAL*"), std::string::npos) << packet;
    EXPECT_NE(packet.find("402.000 MHz Type=RS41__EVIL\r\n"), std::string::npos) << packet;
    EXPECT_EQ(packet.find("Clb="), std::string::npos);
}

TEST(AprsObject, NumbersAPacketCannotCarryAreNotSent) {
    struct Case {
        double lat, lon, alt, speed;
        bool sent;
    } cases[] = {
        {90, -180, 0, 10, true},      {-90, 180, 304799, 514, true},  // 999,997 ft, 999 kn
        {90.01, 11, 1000, 10, false}, {48, 180.2, 1000, 10, false},
        {48, -181, 1000, 10, false},  {48, 11, 1000, 515, false},  // 1001 knots
        {48, 11, 400000, 10, false},  {48, 11, -40000, 10, false},
        {kNaN, 11, 1000, 10, false},  {48, 11, 1000, kNaN, true},  // an unknown speed is "000"
    };
    for (const Case& c : cases) {
        TelemetryFrame f = parse(R"({"type":"RS41","id":"S3120458","lat":1,"lon":2,"alt":3})");
        f.lat = c.lat;
        f.lon = c.lon;
        f.alt = c.alt;
        f.vel_h = c.speed;
        f.heading = 90;
        EXPECT_EQ(!upload::aprs_object("N0CALL", f, "094022", 403.5).empty(), c.sent)
            << c.lat << " " << c.lon << " " << c.alt << " " << c.speed;
    }
}

// Decoder lines as the common decoders print them, for every kind the tracker
// knows: the tracker frame's names and the APRS object's, as other stations
// send them for the same sonde.
TEST(TrackerFrame, NamesPerKindAsOtherStationsSendThem) {
    struct Case {
        const char* line;
        const char* manufacturer;
        const char* type;
        const char* subtype;  // nullptr: none sent
        const char* serial;
        const char* object;  // the APRS object's name, nine characters
    } cases[] = {
        {R"({"type":"RS41","subtype":"RS41-SGP","id":"S3120458","frame":7,"lat":1,"lon":2,"alt":3})",
         "Vaisala", "RS41", "RS41-SGP", "S3120458", "S3120458 "},
        {"[ 7] (S3120458)  RS41-SGP  2024-05-01 09:40:22.000\n"
         "gps_lat: 1.0 lon: 2.0 alt: 3.0",
         "Vaisala", "RS41", nullptr, "S3120458", "S3120458 "},
        {R"({"type":"RS92","id":"P1234567","frame":7,"lat":1,"lon":2,"alt":3})", "Vaisala", "RS92",
         nullptr, "P1234567", "P1234567 "},
        {"type=DFM subtype=DFM17 serial=DFM-22013376 frame=5 lat=1 lon=2 alt=3", "Graw", "DFM",
         "DFM17", "22013376", "D22013376"},
        // The model alone, never the decoder's code before it.
        {R"({"type":"DFM","subtype":"0xD:DFM17","id":"DFM-22013376","frame":5,"lat":1,"lon":2,"alt":3})",
         "Graw", "DFM", "DFM17", "22013376", "D22013376"},
        // M10 and M20: the printed serial with or without the type before it.
        {R"({"type":"M10","id":"M10-903-2-12345","frame":7,"lat":1,"lon":2,"alt":3})", "Meteomodem",
         "M10", nullptr, "903-2-12345", "ME9122929"},
        {R"({"type":"M10","serial":"912-3-45678","frame":7,"lat":1,"lon":2,"alt":3})", "Meteomodem",
         "M10", nullptr, "912-3-45678", "ME912362E"},
        {R"({"type":"M20","id":"M20-304-1-12345","frame":7,"lat":1,"lon":2,"alt":3})", "Meteomodem",
         "M20", nullptr, "304-1-12345", "MEC312345"},
        {"type=M20 serial=123-4-56789 frame=7 lat=1 lon=2 alt=3", "Meteomodem", "M20", nullptr,
         "123-4-56789", "MEC156789"},
        // iMet: power-on 09:53:56 less 2000 s, 403.51 MHz rounded: the digest of
        // "2024-05-01T09:20:36Z403.500 MHzSONDE"; an iMet-1 counts two frames a second.
        {R"({"type":"iMet","subtype":"iMet-4","id":"iMet-1A2B","frame":2000,)"
         R"("datetime":"2024-05-01T09:53:56Z","freq":403.51,"lat":1,"lon":2,"alt":3})",
         "Intermet Systems", "iMet-4", nullptr, "630CBF80", "IMET43636"},
        {R"({"type":"IMET","subtype":"iMet-1","id":"iMet-5E21","frame":4000,)"
         R"("datetime":"2024-05-01T09:53:56Z","freq":403.5,"lat":1,"lon":2,"alt":3})",
         "Intermet Systems", "iMet-1", nullptr, "630CBF80", "IMET41636"},
        {R"({"type":"LMS6","id":"LMS6-123456","frame":7,"lat":1,"lon":2,"alt":3})",
         "Lockheed Martin", "LMS6-403", nullptr, "123456", "LMS61E240"},
        {R"({"type":"LMS6","id":"LMS6-123456","freq":1680000,"frame":7,"lat":1,"lon":2,"alt":3})",
         "Lockheed Martin", "LMS6-1680", nullptr, "123456", "LMS61E240"},
        {R"({"type":"LMS6-1680","id":"LMS6-123456","frame":7,"lat":1,"lon":2,"alt":3})",
         "Lockheed Martin", "LMS6-1680", nullptr, "123456", "LMS61E240"},
        {R"({"type":"MRZ","id":"MRZ-5667-39155","frame":7,"lat":1,"lon":2,"alt":3})", "Meteo-Radiy",
         "MRZ", nullptr, "5667-39155", "MRZC7C0D3"},
        {R"({"type":"IMS100","subtype":"IMS100","id":"IMS100-123456","frame":7,"lat":1,"lon":2,"alt":3})",
         "Meisei", "iMS-100", nullptr, "123456", "IMS1E240 "},
        {R"({"type":"MTS01","id":"MTS01-123456","frame":7,"lat":1,"lon":2,"alt":3})", "Meteosis",
         "MTS01", nullptr, "123456", "MTS01E240"},
    };
    for (const Case& c : cases) {
        FrameReader reader;
        std::optional<TelemetryFrame> frame;
        std::string text = c.line;  // a header line, then its position line
        for (std::size_t at = 0, end; at <= text.size(); at = end + 1) {
            end = std::min(text.find('\n', at), text.size());
            frame = reader.parseLine(text.substr(at, end - at), 403.5, "ch1");
        }
        ASSERT_TRUE(frame.has_value()) << c.line;
        upload::Skip why;
        std::string json = upload::tracker_frame_json(*frame, 403.5, 0, station(), why);
        ASSERT_EQ(why, upload::Skip::none) << c.line;
        EXPECT_NE(json.find(std::string("\"manufacturer\":\"") + c.manufacturer + "\""),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find(std::string("\"type\":\"") + c.type + "\""), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"serial\":\"") + c.serial + "\""), std::string::npos)
            << json;
        if (c.subtype) {
            EXPECT_NE(json.find(std::string("\"subtype\":\"") + c.subtype + "\""),
                      std::string::npos)
                << json;
        } else {
            EXPECT_EQ(json.find("\"subtype\""), std::string::npos) << json;
        }
        EXPECT_EQ(upload::aprs_object_name(*frame), c.object) << c.line;
    }
}

TEST(TrackerFrame, ImetNameFromPowerOnTimeAndFrequency) {
    // Digests by sha256sum of the texts named.
    struct Case {
        int frame;
        std::int64_t frame_time;
        double mhz;
        const char* serial;  // nullptr: none
    } cases[] = {
        // "2024-05-01T09:20:36Z403.500 MHzSONDE"
        {2000, 1714557236, 403.46, "630CBF80"},
        // Power-on before midnight: "2024-04-30T23:59:59Z402.000 MHzSONDE"
        {10, 1714521609, 401.96, "67833729"},
        {-1, 1714557236, 403.5, nullptr},  // no frame counter
        {2000, 1714557236, kNaN, nullptr},
    };
    for (const Case& c : cases) {
        TelemetryFrame f;
        f.frame = c.frame;
        auto got = upload::imet_serial(f, c.frame_time, c.mhz);
        if (c.serial) {
            EXPECT_EQ(got.value_or("none"), c.serial) << c.frame_time;
        } else {
            EXPECT_FALSE(got.has_value()) << *got;
        }
    }
}

TEST(TrackerFrame, FramesThatAreNotSent) {
    upload::Skip why;
    upload::tracker_frame_json(
        parse(R"({"type":"XYZ9","id":"A1","frame":7,"lat":1,"lon":2,"alt":3})"), 0, 0, station(),
        why);
    EXPECT_EQ(why, upload::Skip::unknown_type);
    // An M10 whose decoder printed only the one-way form: its printed serial is unknown.
    upload::tracker_frame_json(
        parse(R"({"type":"M10","id":"ME912362E","frame":7,"lat":1,"lon":2,"alt":3})"), 0, 0,
        station(), why);
    EXPECT_EQ(why, upload::Skip::no_serial);
}

TEST(TrackerFrame, WholeFrameWithAbsentValuesLeftOut) {
    upload::Skip why;
    TelemetryFrame f =
        parse(R"({"type":"RS41","id":"S1\"x","frame":7,"datetime":"2024-05-01 09:40:22.25",)"
              R"("lat":48.5,"lon":-11.25,"alt":1000.5,"temp":-12.5,"sats":9,"snr":12.5})");
    f.serial = "S1\"\x01\xff";                 // hostile text stays a JSON string
    std::int64_t received = 1714556423123456;  // 2024-05-01T09:40:23.123456Z
    EXPECT_EQ(upload::tracker_frame_json(f, 403.5, received, station(), why),
              R"({"software_name":"orva","software_version":"0.1.0",)"
              R"("uploader_callsign":"N0CALL-1","time_received":"2024-05-01T09:40:23.123456Z",)"
              R"("manufacturer":"Vaisala","type":"RS41","serial":"S1\"\u0001?","frame":7,)"
              R"("datetime":"2024-05-01T09:40:22.250000Z","lat":48.5,"lon":-11.25,"alt":1000.5,)"
              R"("temp":-12.5,"sats":9,"frequency":403.5,"snr":12.5,)"
              R"("uploader_position":[48.2,11.6,520],"uploader_antenna":"1/4 wave"})");
    // No station position, no antenna: left out too.
    upload::StationInfo bare;
    bare.callsign = "N0CALL";
    std::string json = upload::tracker_frame_json(f, 403.5, received, bare, why);
    EXPECT_EQ(json.find("uploader_position"), std::string::npos);
    EXPECT_EQ(json.find("null"), std::string::npos);
    EXPECT_EQ(json.find("nan"), std::string::npos);
}

TEST(TrackerFrame, SondeTimeForms) {
    const std::int64_t received = 1714608010000000;  // 2024-05-02T00:00:10Z
    struct Case {
        const char* datetime;
        const char* hhmmss;
        std::int64_t received_us;
        const char* want;  // nullptr: none
    } cases[] = {
        {"2024-05-01T09:40:22.000Z", "", received, "2024-05-01T09:40:22.000000Z"},
        {"2024-05-01 09:40:22.1234567", "", received, "2024-05-01T09:40:22.123456Z"},
        {"23:59:59", "", received, "2024-05-01T23:59:59.000000Z"},  // before midnight
        {"00:00:05.5", "", received, "2024-05-02T00:00:05.500000Z"},
        {"", "235959", received, "2024-05-01T23:59:59.000000Z"},
        {"", "", 1714607998000000, nullptr},
        {"25:00:00", "", received, nullptr},
        {"2024-05-01T", "", received, nullptr},
    };
    for (const Case& c : cases) {
        TelemetryFrame f;
        f.datetime = c.datetime;
        f.time_hhmmss = c.hhmmss;
        auto got = upload::sonde_time(f, c.received_us);
        if (c.want) {
            EXPECT_EQ(got.value_or("none"), c.want) << c.datetime;
        } else {
            EXPECT_FALSE(got.has_value()) << c.datetime << " gave " << *got;
        }
    }
}

}  // namespace

namespace {

TEST(UploadStatus, FileTextWithAServersHostileText) {
    upload::TargetStatus tracker;
    tracker.name = "tracker";
    tracker.enabled = true;
    tracker.state = "refused";
    tracker.queued = 3;
    tracker.last_ok = 1714556423;
    tracker.last_error = upload::error_text("<b>\"no\"</b>\r\n\x01" + std::string(300, 'x'));
    tracker.last_error_time = 1714556424;
    upload::TargetStatus aprs;
    aprs.name = "aprs";
    aprs.has_connected = true;
    EXPECT_EQ(tracker.last_error.size(), 200u);
    EXPECT_EQ(upload::uploads_json({tracker, aprs}),
              R"({"targets":[{"name":"tracker","enabled":true,"state":"refused","queued":3,)"
              R"("sent":0,"refused":0,"skipped":0,"last_ok":1714556423,"last_error":)"
              R"("<b>\"no\"</b>   )" +
                  std::string(186, 'x') +
                  R"(","last_error_time":1714556424},{"name":"aprs","enabled":false,)"
                  R"("state":"off","queued":0,"sent":0,"refused":0,"skipped":0,)"
                  R"("last_ok":null,"last_error":"","last_error_time":null,"connected":false}]})"
                  "\n");
}

}  // namespace

namespace {

TEST(TrackerListener, RecordAlwaysCarriesThePositionNullWhenUnknown) {
    EXPECT_EQ(upload::listener_json(station()),
              R"({"software_name":"orva","software_version":"0.1.0",)"
              R"("uploader_callsign":"N0CALL-1","uploader_position":[48.2,11.6,520],)"
              R"("uploader_antenna":"1/4 wave","mobile":false})");
    upload::StationInfo bare;
    bare.callsign = "N0CALL";
    bare.lat = 48.2;  // a position in part is none
    EXPECT_EQ(upload::listener_json(bare),
              R"({"software_name":"orva","uploader_callsign":"N0CALL",)"
              R"("uploader_position":null,"mobile":false})");
}

TEST(TrackerAddress, ListenersOnTheSameHost) {
    EXPECT_EQ(upload::listeners_address("https://api.example.org/sondes/telemetry"),
              "https://api.example.org/listeners");
    EXPECT_EQ(upload::listeners_address("http://127.0.0.1:8080/a/b?x=1"),
              "http://127.0.0.1:8080/listeners");
    EXPECT_EQ(upload::listeners_address("http://host:1"), "http://host:1/listeners");
}

}  // namespace

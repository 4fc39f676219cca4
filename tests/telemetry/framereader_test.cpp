// Behaviour of the line parser on hand-written lines. Every case runs twice: against the
// library and against the std::regex reference, so a wrong expectation cannot hide behind
// an agreement of the two in the differential test.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "framereader.h"
#include "line_generator.h"
#include "regex_oracle.h"

namespace {

// Gives the library the same three calls as Reference, so a typed test can use either through
// impl. The fixed 7.5 and "chan" are what a frame is expected to carry in source_value and
// source_label.
struct Library {
    FrameReader reader;
    std::optional<TelemetryFrame> parse(const std::string& line) {
        return reader.parseLine(line, 7.5, "chan");
    }
    std::optional<std::string> text(const std::string& line, const std::string& key) {
        return FrameReader::extractString(line, key);
    }
    std::optional<double> number(const std::string& line, const std::string& key) {
        return FrameReader::extractNumber(line, key);
    }
};

// Here the lookups go through the reader object, whereas Library calls them on the class; the
// member functions hide that difference from the tests.
struct Reference {
    RegexFrameReader reader;
    std::optional<TelemetryFrame> parse(const std::string& line) {
        return reader.parseLine(line, 7.5, "chan");
    }
    std::optional<std::string> text(const std::string& line, const std::string& key) {
        return reader.extractString(line, key);
    }
    std::optional<double> number(const std::string& line, const std::string& key) {
        return reader.extractNumber(line, key);
    }
};

// GoogleTest builds a new fixture for each test, so impl starts without a remembered header.
// Within one test the header carries over from one parse call to the next.
template <typename Impl>
class FrameReaderTest : public ::testing::Test {
  protected:
    Impl impl;

    // Parses a line that must give a frame.
    TelemetryFrame frameOf(const std::string& line) {
        // ADD_FAILURE records the miss and goes on, so the caller gets a default frame and its
        // expectations still run. Dereferencing the empty optional would be undefined.
        auto f = impl.parse(line);
        if (!f) ADD_FAILURE() << "no frame for: " << line;
        return f.value_or(TelemetryFrame{});
    }
};

class Names {
  public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, Library> ? "Library" : "Reference";
    }
};

using Implementations = ::testing::Types<Library, Reference>;
// Every TYPED_TEST below is instantiated once per listed type. The fixture is a dependent base
// there, hence the this-> before impl and frameOf.
TYPED_TEST_SUITE(FrameReaderTest, Implementations, Names);

const std::string kPos = R"("lat": 48.1, "lon": 11.2, "alt": 1000)";

// The members come first, so a key among them is met before the position. They must not be empty,
// or the object would open with a comma.
std::string json(const std::string& members) {
    return "{" + members + ", " + kPos + "}";
}

// ---------------------------------------------------------------------------------------
// Key lookups

TYPED_TEST(FrameReaderTest, TextLookupTakesQuotedThenBareForm) {
    struct Case {
        const char* key;
        std::string line;
        std::optional<std::string> expected;
    };
    // A bare key must begin a word: in "xserial=1 serial=2" the first serial follows an x and is
    // passed over, so the result is 2. An empty text and nullopt are different answers: the key
    // was found with nothing in it, or it was not found in a readable form.
    const std::vector<Case> cases = {
        {"type", R"({"type": "RS41"})", "RS41"},
        {"type", R"({"type": RS41})", std::nullopt},  // quoted key needs a quoted value
        {"serial", R"({"serial": ""})", ""},          // found, but empty
        {"id", R"({"id": 123})", std::nullopt},
        {"x", R"({"x": "a\"b"})", "a\\"},  // a backslash does not escape the quote
        {"serial", "serial=ABC-123", "ABC-123"},
        {"id", R"(id=S2 {"id":"S1"})", "S1"},  // quoted form wins though later
        {"type", "\"type\"\t= \t\"DFM\"", "DFM"},
        {"serial", "serial : AB_1.2-x/y", "AB_1.2-x"},  // bare value ends at "/"
        {"type", R"({"subtype": "X"} subtype=Y)", std::nullopt},
        {"serial", "xserial=1 serial=2", "2"},
        {"id", "\xC3\xA9id=7", "7"},  // a byte above 0x7F is not a word character
        {"id", "id=\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(this->impl.text(c.line, c.key), c.expected) << c.key << " in " << c.line;
    }
}

TYPED_TEST(FrameReaderTest, NumberLookupReadsOnlyPlainDecimals) {
    struct Case {
        const char* key;
        std::string line;
        std::optional<double> expected;
    };
    // A number is an optional minus, digits, then an optional point with digits. Reading stops
    // where that form ends: "1e5" gives 1 and "-0012.50x" gives -12.5, while "+5" and "-.5" lack a
    // digit where one is due and give nothing. A hyphen before the key separates words but an
    // underscore does not, so x-lat counts and my_lat does not.
    const std::vector<Case> cases = {
        {"lat", R"({"lat": 48.1})", 48.1},
        {"lat", R"({"lat": "48.1"})", std::nullopt},
        {"lat", R"(lat: 48.1 {"lat": 50})", 50},
        {"lat", "flat: 3", std::nullopt},
        {"lat", "my_lat: 3", std::nullopt},
        {"lat", "LAT: 3", std::nullopt},
        {"lat", "lat 48.1", std::nullopt},
        {"lat", "lat: +5", std::nullopt},
        {"lat", "lat: .5", std::nullopt},
        {"lat", "lat: -.5", std::nullopt},
        {"lat", "x-lat: 3", 3},
        {"lat", "lat=1e5", 1},
        {"lat", "lat: 12.", 12},
        {"lat", "lat:-0012.50x", -12.5},
        {"sat", R"({"sats": 7})", std::nullopt},
        {"freq", R"({"tx_frequency": 403.5})", std::nullopt},
        {"lat", "lat:\v\f5", 5},  // vertical tab and form feed are blanks
        {"lat",
         "lat:\xA0"
         "5",
         std::nullopt},  // a no-break space is not
        {"lat", "lat: 1 lat: 2", 1},
        {"lat", "lat: x lat: 2", 2},  // the first key without a number does not stop the search
    };
    for (const auto& c : cases) {
        EXPECT_EQ(this->impl.number(c.line, c.key), c.expected) << c.key << " in " << c.line;
    }
}

TYPED_TEST(FrameReaderTest, NumberBeyondDoubleRangeRaisesOutOfRange) {
    // 400 nines exceed the largest double, about 1.8e308. The second number, 1e-401, lies below
    // the smallest positive double and raises as well instead of becoming zero.
    const std::string huge(400, '9');
    EXPECT_THROW(this->impl.number("lat: " + huge, "lat"), std::out_of_range);
    EXPECT_THROW(this->impl.number("lat: 0." + std::string(400, '0') + "1", "lat"),
                 std::out_of_range);
    // One number out of range costs the whole line: the exception leaves parse and no partial
    // frame comes back.
    EXPECT_THROW(this->impl.parse(json(R"("temp": )" + huge)), std::out_of_range);
    // A value that no lookup reads is never converted.
    EXPECT_NO_THROW(this->impl.parse(json(R"("lon2": )" + huge)));
    EXPECT_NO_THROW(this->impl.parse(json(R"("long": )" + huge)));  // "lon" has a value
}

// ---------------------------------------------------------------------------------------
// The frame record

TYPED_TEST(FrameReaderTest, FrameWithOnlySerialAndPositionHasEveryOtherMemberAbsent) {
    const std::time_t before = std::time(nullptr);
    const std::string line = R"({"id": "S1234567", "lat": 48.1, "lon": 11.2, "alt": -50})";
    const TelemetryFrame f = this->frameOf(line);
    EXPECT_EQ(f.serial, "S1234567");
    EXPECT_EQ(f.type, "RS41");
    EXPECT_EQ(f.source_label, "chan");
    EXPECT_EQ(f.source_value, 7.5);
    EXPECT_EQ(f.lat, 48.1);
    EXPECT_EQ(f.lon, 11.2);
    EXPECT_EQ(f.alt, -50);
    // Absent numbers are NaN, which compares unequal even to itself, so EXPECT_EQ could not test
    // for it. Absent integers are -1 and absent texts are empty.
    for (double v : {f.freq_mhz, f.vel_h, f.heading, f.vel_v, f.temperature, f.humidity, f.pressure,
                     f.battery, f.burst_kill_timer, f.kill_timer, f.aux_value}) {
        EXPECT_TRUE(std::isnan(v));
    }
    EXPECT_EQ(f.frame, -1);
    EXPECT_EQ(f.sats, -1);
    for (const std::string* s :
         {&f.xdata, &f.xdata1, &f.xdata2, &f.xdata3, &f.datetime, &f.time_hhmmss}) {
        EXPECT_TRUE(s->empty());
    }
    EXPECT_GE(f.received_at, before);
    EXPECT_LE(f.received_at, std::time(nullptr));
    EXPECT_EQ(f.raw_line, line);
}

TYPED_TEST(FrameReaderTest, EveryKeyFillsItsMemberAndTheLastAliasWins) {
    // Aliases of a member are given different values, so the expectation tells which one was kept:
    // spd 3 and vel_h 4 leave 4, sats 9 and sat 8 leave 8. The frame number loses its fraction,
    // and 403500 comes out as 403.5 MHz.
    const TelemetryFrame f = this->frameOf(
        json(R"("id": "S1", "spd": 3, "vel_h": 4, "dir": 1, "heading": 2, "clb": 5, "vel_v": 6, )"
             R"("temp": -20.5, "humidity": 1, "RH": 55, "pressure": 900, "batt": 2.9, "ub": 3.1, )"
             R"("burstkill": 100, "killtimer": 200, "xdata": "a", "xdata1": "b", "xdata2": "", )"
             R"("xdata3": "d", "sats": 9, "sat": 8, "frame": 12.9, "freq": 403500)"));
    EXPECT_EQ(f.vel_h, 4);
    EXPECT_EQ(f.heading, 2);
    EXPECT_EQ(f.vel_v, 6);
    EXPECT_EQ(f.temperature, -20.5);
    EXPECT_EQ(f.humidity, 55);
    EXPECT_EQ(f.pressure, 900);
    EXPECT_EQ(f.battery, 3.1);
    EXPECT_EQ(f.burst_kill_timer, 100);
    EXPECT_EQ(f.kill_timer, 200);
    EXPECT_EQ(f.xdata, "a");
    EXPECT_EQ(f.xdata1, "b");
    EXPECT_EQ(f.xdata2, "");
    EXPECT_EQ(f.xdata3, "d");
    EXPECT_EQ(f.sats, 8);
    EXPECT_EQ(f.frame, 12);
    EXPECT_EQ(f.freq_mhz, 403.5);
    EXPECT_TRUE(std::isnan(f.aux_value));
}

TYPED_TEST(FrameReaderTest, FirstMatchOfEachFormWins) {
    const TelemetryFrame f = this->frameOf(
        R"(temp=5 pressure: x pressure: 7 {"id": "S1", "temp": 1, "temp": 2, "hum": "3", )"
        R"("hum": 4, "lat": 1, "lon": 2, "alt": 3})");
    EXPECT_EQ(f.temperature, 1);  // quoted before bare, though later in the line
    EXPECT_EQ(f.pressure, 7);     // a key without a number does not count
    EXPECT_EQ(f.humidity, 4);     // nor a quoted key with a quoted number
}

TYPED_TEST(FrameReaderTest, IntegersAreCutTowardZeroAndClamped) {
    struct Case {
        std::string members;
        std::int32_t frame, sats;
    };
    // These are the limits of a 32-bit integer. -2147483648.9 fits once it is cut toward zero,
    // whereas 99999999999 is far outside and ends on the limit. The minimum is written as a
    // subtraction because 2147483648 does not fit an int.
    const std::vector<Case> cases = {
        {R"("frame": 12.9, "sats": -3.7)", 12, -3},
        {R"("frame": 99999999999, "sats": -99999999999)", 2147483647, -2147483647 - 1},
        {R"("frame": 2147483647.5, "sats": -2147483648.9)", 2147483647, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        const TelemetryFrame f = this->frameOf(json(R"("id": "S1", )" + c.members));
        EXPECT_EQ(f.frame, c.frame) << c.members;
        EXPECT_EQ(f.sats, c.sats) << c.members;
    }
}

TYPED_TEST(FrameReaderTest, FrequencyAbove1000IsTakenAsKilohertz) {
    // Values above 1000 are divided by 1000: 1000 itself stays, 1000.5 becomes 1.0005. When both
    // keys are there, tx_frequency replaces freq, hence 405.
    const std::vector<std::pair<std::string, double>> cases = {
        {R"("freq": 403500)", 403.5},
        {R"("freq": 403.5)", 403.5},
        {R"("freq": 1000)", 1000},
        {R"("freq": 1000.5)", 1.0005},
        {R"("tx_frequency": 405100)", 405.1},
        {R"("freq": 403, "tx_frequency": 405)", 405},
    };
    for (const auto& [members, mhz] : cases) {
        EXPECT_DOUBLE_EQ(this->frameOf(json(R"("id": "S1", )" + members)).freq_mhz, mhz) << members;
    }
}

// ---------------------------------------------------------------------------------------
// Line parsing

TYPED_TEST(FrameReaderTest, HeaderIsRememberedForPositionTextOnly) {
    // The line has a position and a serial, yet it gives no frame: it is taken as a header, and
    // its serial and frame number are kept for later lines.
    EXPECT_FALSE(this->impl.parse("[ 1234] (S1234567) lat: 48.1 lon: 11.2 alt: 1000"));

    // The underscore joins gps_ and lat into one word, so the lookup for lat finds nothing. That
    // missing key is what makes the parser turn to position text and the header.
    const TelemetryFrame f = this->frameOf("gps_lat: 48.1 lon: 11.2 alt: 1000 vH: 5.5");
    EXPECT_EQ(f.serial, "S1234567");
    EXPECT_EQ(f.type, "RS41");
    EXPECT_EQ(f.frame, 1234);
    EXPECT_EQ(f.lat, 48.1);
    EXPECT_EQ(f.vel_h, 5.5);

    // All three position keys found: neither position text nor header applies.
    EXPECT_FALSE(this->impl.parse("lat: 48.1 lon: 11.2 alt: 1000"));

    // Position text overrides keyed position, serial, type and frame.
    const TelemetryFrame g = this->frameOf(
        R"({"id": "X9999999", "type": "DFM", "frame": 5, "lon": 9} gps_lat: 2 lon: 3 alt: 4 D: 90)");
    // Just lat is missing as a key, yet the position text replaces the other coordinates too: lon
    // is 3 and not the quoted 9. D: may follow alt: directly, so leaving out vH: costs vel_h
    // alone.
    EXPECT_EQ(g.serial, "S1234567");
    EXPECT_EQ(g.type, "RS41");
    EXPECT_EQ(g.frame, 1234);
    EXPECT_EQ(g.lon, 3);
    EXPECT_EQ(g.heading, 90);
    EXPECT_TRUE(std::isnan(g.vel_h));

    // A newer header replaces the old one.
    EXPECT_FALSE(this->impl.parse("  [77](R3320848.x) anything"));
    EXPECT_EQ(this->frameOf("gps_lat: 1 lon: 2 alt: 3 vH: 1 vV: -2").serial, "R3320848.x");
}

TYPED_TEST(FrameReaderTest, PositionTextWithoutHeaderTakesDefaults) {
    EXPECT_FALSE(this->impl.parse("lat: 1 lon: 2 alt: 3"));  // no serial anywhere
    // With no header to draw on, the serial comes from the search for a serial-shaped word. Labels
    // may be followed by no blank, and a tab may separate the parts.
    const TelemetryFrame f = this->frameOf("SN S1234567 gps_lat:1 lon:2\talt:-3 vH: 1 vV: 2 D: 3");
    EXPECT_EQ(f.serial, "S1234567");
    EXPECT_EQ(f.type, "RS41");
    EXPECT_EQ(f.frame, -1);
    EXPECT_EQ(f.alt, -3);
    EXPECT_EQ(f.vel_h, 1);
    EXPECT_EQ(f.vel_v, 2);
    EXPECT_TRUE(std::isnan(f.heading));  // "D:" after "vV:" is out of order
}

TYPED_TEST(FrameReaderTest, MalformedHeadersAreOrdinaryLines) {
    // In turn: a blank before the closing bracket, text before the opening one, empty parentheses,
    // no closing parenthesis. Each line still has three position keys and so gives a frame; frame
    // -1 shows that the bracketed number was not used.
    for (const std::string line :
         {"[1234 ] (S1234567) lat: 1 lon: 2 alt: 3", "x [1234] (S1234567) lat: 1 lon: 2 alt: 3",
          "[1234] () S1234567 lat: 1 lon: 2 alt: 3", "[1234] (S1234567 lat: 1 lon: 2 alt: 3"}) {
        const TelemetryFrame f = this->frameOf(line);
        EXPECT_EQ(f.serial, "S1234567") << line;
        EXPECT_EQ(f.frame, -1) << line;
    }
}

TYPED_TEST(FrameReaderTest, HeaderFrameBeyondInt32RaisesAndKeepsState) {
    EXPECT_FALSE(this->impl.parse("[12] (S7654321)"));
    // The failed line must leave the stored header alone: the next position text still gets serial
    // S7654321 and frame 12.
    EXPECT_THROW(this->impl.parse("[99999999999] (S1234567)"), std::out_of_range);
    const TelemetryFrame f = this->frameOf("gps_lat: 1 lon: 2 alt: 3");
    EXPECT_EQ(f.serial, "S7654321");
    EXPECT_EQ(f.frame, 12);
}

TYPED_TEST(FrameReaderTest, SerialKeysTakeSerialThenSerThenId) {
    // The first of the three keys that is present decides, even when its value is empty: the last
    // case does not go on to C3 but searches the line, where C3 is too short to qualify.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("id": "A1", "serial": "B2", "ser": "C3")", "B2"},
        {R"("id": "A1", "ser": "C3")", "C3"},
        {R"("id": "A1")", "A1"},
        {R"("ser": "C3", "serial": "", "id": "S1234567")", "S1234567"},  // empty, then search
    };
    for (const auto& [members, serial] : cases) {
        EXPECT_EQ(this->frameOf(json(members)).serial, serial) << members;
    }
}

TYPED_TEST(FrameReaderTest, TypeComesFromSubtypeTypeOrWordsInTheLine) {
    // What follows a colon is kept if there is anything: "RS41:" stays whole, and "a:b:c" becomes
    // "b:c" and then "c". Among words in the line, DFM wins over M10 although it comes later, and
    // lower-case words do not match.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("id": "S1", "type": "RS41", "subtype": "RS41-SGP")", "RS41-SGP"},
        {R"("id": "S1", "type": "RS41", "subtype": "")", "RS41"},  // type words decide
        {R"("id": "S1", "type": "RS41:RS41-SGP")", "RS41-SGP"},
        {R"("id": "S1", "type": "RS41:")", "RS41:"},
        {R"("id": "S1", "type": "a:b:c")", "c"},  // cut when read and again for upload
        {R"("id": "S1", "note": "M10 or DFM")", "DFM"},
        {R"("id": "S1", "note": "iMet")", "IMET"},
        {R"("id": "S1", "note": "rs41 dfm")", "RS41"},  // the default
    };
    for (const auto& [members, type] : cases) {
        EXPECT_EQ(this->frameOf(json(members)).type, type) << members;
    }
}

TYPED_TEST(FrameReaderTest, LongitudeFallsBackToLongAndPositionMustBeComplete) {
    const std::string id = R"({"id": "S1", )";
    EXPECT_EQ(this->frameOf(id + R"("lat": 1, "long": 11.5, "alt": 3})").lon, 11.5);
    EXPECT_EQ(this->frameOf(id + R"("lat": 1, "lon": 11.2, "long": 11.5, "alt": 3})").lon, 11.2);
    EXPECT_FALSE(this->impl.parse(id + R"("lat": 1, "lon": 2})"));
    EXPECT_FALSE(this->impl.parse(id + R"("lat": 1, "alt": 2})"));
    // A latitude of 95 comes through unchanged: the position has to be complete, not plausible.
    EXPECT_EQ(this->frameOf(id + R"("lat": 95, "lon": 400, "alt": -50})").lat, 95);
}

TYPED_TEST(FrameReaderTest, SerialSearchTakesTheFirstSerialShapedWord) {
    // A serial-shaped word consists of capitals and digits. Five characters are too few, eleven
    // are accepted, and twelve need ME in front. The word must stand alone, so S1234567x and
    // S7654321_ are skipped as a whole and not cut to size.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"sonde S1234567 at", "S1234567"},
        {"ABCDE only", std::nullopt},                   // five characters
        {"ABCDEFGHIJK", "ABCDEFGHIJK"},                 // eleven
        {"ABCDEFGHIJKL", std::nullopt},                 // twelve, not ME
        {"ME1234567890", "ME1234567890"},               // twelve with ME
        {"ME12345678901", std::nullopt},                // thirteen
        {"S1234567x S7654321", "S7654321"},             // lower case inside a word
        {"_S1234567 S7654321_ S2222222.", "S2222222"},  // "_" joins words
        {"\xC3S1234567\xA9", "S1234567"},               // high bytes end words
    };
    for (const auto& [text, serial] : cases) {
        const auto f = this->impl.parse(text + " lat=1 lon=2 alt=3");
        // ASSERT ends the test when just one side has a value, so the dereference of serial below
        // cannot meet an empty optional.
        ASSERT_EQ(f.has_value(), serial.has_value()) << text;
        if (f) {
            EXPECT_EQ(f->serial, *serial) << text;
        }
    }
}

TYPED_TEST(FrameReaderTest, TimeOfDayComesFromDatetime) {
    // A clock text on its own must be a possible time, with 60 allowed as a leap second, while
    // after a date and T the three pairs are copied as they are. A blank in place of T matches
    // neither form and leaves the member empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-05-01T12:34:56.000Z", "123456"},
        {"12:34:56", "123456"},
        {"23:59:60.5", "235960"},
        {"25:00:00", ""},
        {"2024-05-01 12:34:56", ""},
        {"2024-05-01T99:99:99Z", "999999"},  // the ISO form is not checked
        {"2024-05-01Tab:cd:ef", "abcdef"},
        {"1:2:3", ""},
        {"", ""},
    };
    for (const auto& [datetime, hhmmss] : cases) {
        const TelemetryFrame f =
            this->frameOf(json(R"("id": "S1", "datetime": ")" + datetime + "\""));
        EXPECT_EQ(f.datetime, datetime);
        EXPECT_EQ(f.time_hhmmss, hhmmss) << datetime;
    }
}

// ---------------------------------------------------------------------------------------
// Upload forms

TYPED_TEST(FrameReaderTest, SerialAndTypeTakeTheirUploadForms) {
    // Inputs first, then what the frame must hold. A frame of -1 or an empty datetime means that
    // the key is left out of the line.
    struct Case {
        std::string serial, type;
        int frame;
        std::string datetime;
        std::string upload_serial, upload_type;
    };
    // An IMET serial is the second of the day minus the frame number, wrapped into one day, plus
    // 10000. 12:00:30 is 43230, less 30 is 43200, giving IMET53200; 10 less 50000 is -49990, plus
    // 86400 is 36410, giving IMET46410. An M20 serial is MEC, the first digit of the first group
    // and the last five digits of the third, padded with zeros: 503-1-42 gives MEC, 5 and 00042.
    // The prefix DFM- shrinks to D in either case and whatever the type.
    const std::vector<Case> cases = {
        {"DFM-12345678", "DFM", -1, "", "D12345678", "DFM"},
        {"dfm-abc", "RS41", -1, "", "Dabc", "RS41"},
        {"DFM12345", "DFM", -1, "", "DFM12345", "DFM"},
        {"912-3-45678", "M10", -1, "", "ME912362E", "M10"},
        {"101-2-9999", "M10", -1, "", "ME112270F", "M10"},  // OR, not sum
        {"912-15-45678", "M10", -1, "", "ME912F62E", "M10"},
        {"101-16-1", "M10", -1, "", "101-16-1", "M10"},
        {"12-3-45678", "M10", -1, "", "12-3-45678", "M10"},
        {"912-3-45678x", "M10", -1, "", "912-3-45678x", "M10"},
        {"123-4-56789", "M20", -1, "", "MEC156789", "M20"},
        {"503-1-42", "M20", -1, "", "MEC500042", "M20"},
        {"503-1-1234567", "M20", -1, "", "MEC534567", "M20"},
        {"101-16-1", "M10-M20", -1, "", "MEC100001", "M10-M20"},  // b above 15: M20 rule
        {"912-3-45678", "m10-m20", -1, "", "ME912362E", "m10-m20"},
        {"me12345", "M10", -1, "", "ME12345", "M10"},
        {"S1", "iMet", 30, "12:00:30", "IMET53200", "IMET"},
        {"S1", "IMET", 50000, "00:00:10", "IMET46410", "IMET"},
        {"S1", "IMET", 0, "23:59:60", "IMET10000", "IMET"},
        {"S1", "IMET", 1, "00:00:00", "IMET96399", "IMET"},
        {"S1", "IMET", -1, "12:00:00", "S1", "IMET"},
        {"S1", "IMET", 5, "24:00:00", "S1", "IMET"},
        {"IMET-1234", "RS41", 5, "2024-01-01T00:00:05Z", "IMET10000", "IMET"},
        {"imet", "DFM", -1, "", "imet", "IMET"},
    };
    for (const auto& c : cases) {
        std::string members = R"("id": ")" + c.serial + R"(", "type": ")" + c.type + "\"";
        if (c.frame >= 0) members += R"(, "frame": )" + std::to_string(c.frame);
        if (!c.datetime.empty()) members += R"(, "datetime": ")" + c.datetime + "\"";
        const TelemetryFrame f = this->frameOf(json(members));
        EXPECT_EQ(f.serial, c.upload_serial) << members;
        EXPECT_EQ(f.type, c.upload_type) << members;
    }
}

TYPED_TEST(FrameReaderTest, MeteomodemGroupsBeyondRangeRaise) {
    // The middle group does not fit a 32-bit integer, and this raises; a middle group of 16 is
    // merely outside the M10 rule and leaves the serial unchanged.
    EXPECT_THROW(this->impl.parse(json(R"("id": "912-99999999999-1", "type": "M10")")),
                 std::out_of_range);
    EXPECT_THROW(this->impl.parse(json(R"("id": "912-20-99999999999", "type": "M10-M20")")),
                 std::out_of_range);  // c is converted for M10 before b is checked
    EXPECT_THROW(
        this->impl.parse(json(R"("id": "912-1-)" + std::string(25, '9') + R"(", "type": "M20")")),
        std::out_of_range);
    // M20 reads the third group with a wider range: eleven nines pass and their last five digits
    // are used, while the 25 nines above exceed 64 bits and raise.
    EXPECT_EQ(this->frameOf(json(R"("id": "912-1-99999999999", "type": "M20")")).serial,
              "MEC999999");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lines far longer than any decoder prints (the reference cannot take these: std::regex
// recurses once per byte). Timing is measured in the benchmark.

std::string repeated(std::size_t n, const std::string& alphabet) {
    std::string s(n, ' ');
    // 7919 is prime, so the index visits every character before it repeats, unless the alphabet's
    // length is a multiple of 7919. With ten digits the step is 9 and the text runs 0, 9, 8, 7. An
    // empty alphabet would divide by zero.
    for (std::size_t i = 0; i < n; ++i) s[i] = alphabet[(i * 7919) % alphabet.size()];
    return s;
}

TEST(FrameReaderHugeLines, ParseToTheSameFrameAsShortOnes) {
    constexpr std::size_t kMegabyte = 1 << 20;
    FrameReader reader;
    const std::string pos = R"("lat": 48.1, "lon": 11.2, "alt": 1000})";

    // The alphabet leaves out the double quote, which would end the value early; the backslash may
    // stay because it escapes nothing.
    const std::string text = repeated(kMegabyte, "abcXYZ019_.- :=,{}[]\\");
    auto f = reader.parseLine(R"({"id": "S1234567", "xdata": ")" + text + "\", " + pos, 0, "");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->xdata, text);
    EXPECT_EQ(f->serial, "S1234567");

    // A bare value may contain these characters, so the whole megabyte is one value. A serial
    // given by key is not held to the length limits of the search.
    const std::string run = repeated(kMegabyte, "abcXYZ019_.-");
    f = reader.parseLine("serial=" + run + " lat=1 lon=2 alt=3", 0, "");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->serial, run);

    f = reader.parseLine(R"({"id": "S1234567", "lat")" + std::string(kMegabyte, ' ') +
                             R"(: 48.5, "lon": 11.2, "alt": 1000})",
                         0, "");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->lat, 48.5);

    f = reader.parseLine(std::string(kMegabyte, '\t') + "gps_lat: 1 lon: 2 alt: 3 ME1234567890", 0,
                         "");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->serial, "ME1234567890");

    // Arithmetic on the index fills the buffer the same way in each run. No particular frame is
    // expected from these bytes, just that no exception is raised.
    std::string bytes(kMegabyte, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    EXPECT_NO_THROW(reader.parseLine(bytes, 0, ""));

    EXPECT_THROW(
        reader.parseLine("lat: " + repeated(kMegabyte, "0123456789") + " lon: 1 alt: 2 S1234567", 0,
                         ""),
        std::out_of_range);
}

// Readers on separate threads share nothing: each gives what a reader alone gives.
TEST(FrameReaderThreads, SeparateReadersParseAlike) {
    std::vector<std::string> lines;
    LineGenerator generator(5, LineGenerator::Mix::Decoders);
    for (int i = 0; i < 2000; ++i) lines.push_back(generator.line());

    const auto parseAll = [&lines] {
        FrameReader reader;
        std::vector<std::string> serials;
        for (const auto& line : lines) {
            // Caught here because an exception that leaves a thread function ends the program.
            // Recording it as text, and "-" for no frame, keeps one entry per line in each result.
            try {
                const auto f = reader.parseLine(line, 0, "");
                serials.push_back(f ? f->serial + "/" + f->type : "-");
            } catch (const std::out_of_range&) {
                serials.push_back("out_of_range");
            }
        }
        return serials;
    };
    const std::vector<std::string> alone = parseAll();
    // Sized before the threads start: each thread writes to its own element through a reference,
    // which growth of the vector would invalidate.
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r, &parseAll] { r = parseAll(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, alone);
}

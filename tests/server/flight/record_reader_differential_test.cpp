// The flight reader against its oracle (reference_flight_log.h): record
// lines built from the members a position is read from, their aliases and
// near misses, with odd separators and values, and whole logs of them with
// line ends, long lines and tiny buffers. The fast reader finds the keys in
// one pass and reads each value where its key ends; any line on which that
// differs from looking every key up on the whole line shows here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flight/flight_log.h"
#include "flight/log/record_keys.h"
#include "flight/log/track_record.h"
#include "reference_flight_log.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

class RecordLines {
  public:
    explicit RecordLines(std::uint64_t seed) : rng_(seed) {}

    // One line: a third of them in the decoders' form (the time, then
    // latitude, longitude and altitude, after up to three members of any
    // key), a third a position's four members (an alias each) among others,
    // the rest up to eight members of any key; joined by commas or junk.
    std::string line() {
        std::vector<std::string> members;
        if (one_in(3)) {
            for (int n = static_cast<int>(rng_() % 4); n > 0; --n)
                members.push_back(member(one_in(2) ? random_key() : pick({"serial", "frame"})));
            for (const char* key : {"datetime", "lat", "lon", "alt"})
                members.push_back(member(one_in(16) ? random_key() : key));
            for (int n = static_cast<int>(rng_() % 3); n > 0; --n)
                members.push_back(member(random_key()));
        } else if (one_in(2)) {
            members = {member(pick({"lat", "latitude"})), member(pick({"lon", "lng", "longitude"})),
                       member(pick({"alt", "altitude"})), member(pick({"datetime", "time"}))};
            std::shuffle(members.begin(), members.end(), rng_);
        }
        for (int n = static_cast<int>(rng_() % (members.empty() ? 9 : 3)); n > 0; --n)
            members.insert(members.begin() + static_cast<long>(rng_() % (members.size() + 1)),
                           member(random_key()));
        std::string out = pick({"{", "{", "{", " {", "", "[{"});
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out += one_in(4) ? pick({", ", "", "}{", "\r", "\0"s, "\\"}) : ",";
            out += members[i];
        }
        out += pick({"}", "}", "}", "", "}\r", "\"", " \"lat\""});
        return out;
    }

  private:
    std::string pick(std::initializer_list<std::string> options) {
        return options.begin()[rng_() % options.size()];
    }
    bool one_in(unsigned n) { return rng_() % n == 0; }

    std::string random_key() {
        static const char* const kKeys[] = {
            "lat",  "latitude", "lon",   "lng",       "longitude", "alt",   "altitude", "datetime",
            "time", "lat",      "lon",   "alt",       "datetime",  "la",    "Lat",      "xlat",
            "lat ", "l",        "a",     "latitudes", "timestamp", "datet", "t",        "d",
            "",     "type",     "vel_v", "heading",   "subtype"};
        return kKeys[rng_() % (sizeof(kKeys) / sizeof(kKeys[0]))];
    }

    std::string member(const std::string& key) {
        std::string out = one_in(20) ? key : "\"" + key + "\"";
        out += one_in(4) ? pick({": ", " :", "", " ", ":\t", "::"}) : ":";
        out += value(key);
        return out;
    }

    std::string value(const std::string& key) {
        if (one_in(12)) {
            return pick({"null",
                         "true",
                         "\"48.1\"",
                         "-",
                         "+",
                         ".",
                         "1.2.3",
                         "1e5",
                         "NaN",
                         "inf",
                         "-0",
                         "0",
                         "0.0",
                         "+.5",
                         "5.",
                         "--1",
                         std::string(400, '9'),
                         "0." + std::string(30, '0') + "1",
                         "1" + std::string(20, '0') + ".5",
                         "\"\\\"lat\\\":5\"",
                         "\"lat\"",
                         "\"a\\\\\"",
                         "\"x\"\"lat\":7",
                         "{\"lat\":1}",
                         "\"2024-05-01T10:00:0\\0Z\"",
                         "\"\\2024-05-01T10:00:00Z\"",
                         "\"2024-05-01T10:00:00",
                         "\"\\\"",
                         "\"\0\""s});
        }
        if (key.find("time") != std::string::npos || key == "d" || key == "t") return time_value();
        return number();
    }

    std::string time_value() {
        const int s = static_cast<int>(rng_() % 60);
        std::string t = "2024-05-01T10:" + std::string(s < 10 ? "0" : "") + std::to_string(s) +
                        ":" + std::to_string(10 + rng_() % 50);
        t += pick({"Z", "Z", ".5Z", ".123456789Z", "", "+02:00", ".Z", "ZZ"});
        return "\"" + t + "\"";
    }

    std::string number() {
        // Mostly plausible positions, so that many lines give one.
        const double range = one_in(3) ? 200 : 50;
        const double v = (static_cast<double>(rng_() % 2000001) / 1e6 - 1) * range;
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.*f", static_cast<int>(rng_() % 17), v);
        return buf;
    }

    std::mt19937_64 rng_;
};

void expect_same_position(std::string_view line) {
    const auto want = reference_position(line);
    const auto got = read_record_position(line);
    ASSERT_EQ(got.has_value(), want.has_value()) << line;
    if (!got) return;
    // Bit for bit: -0 and 0 are written differently in no answer, but a
    // difference there would still be a different reading.
    EXPECT_EQ(std::memcmp(&got->point, &want->point, sizeof(TrackPoint)), 0) << line;
    EXPECT_EQ(got->time, want->time) << line;
}

TEST(RecordReaderDifferential, GeneratedLines) {
    RecordLines gen(20261216);
    int positions = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string line = gen.line();
        expect_same_position(line);
        if (HasFatalFailure()) return;
        positions += reference_position(line).has_value();
    }
    // The generator must give both kinds often enough to mean something.
    EXPECT_GT(positions, 1000);
    EXPECT_LT(positions, 29000);
}

TEST(RecordReaderDifferential, HandPickedLines) {
    const std::string time = "\"datetime\":\"2024-05-01T10:00:00Z\"";
    const std::string pos = "\"lat\":1,\"lon\":2,\"alt\":3";
    const std::string lines[] = {
        // A key in a value before the key itself: both read on from the value.
        "{\"note\":\"lat\",\"lat\":5,\"lon\":6,\"alt\":7," + time + "}",
        "{\"a\":\"alt\"," + time + ",\"lat\":5,\"lon\":6,\"alt\":7}",
        // A key's closing quote opening the next key.
        "{\"lat\"lon\":4,\"alt\":5," + time + "}",
        "{\"datetime\"time\":\"2024-05-01T10:00:00Z\"," + pos + "}",
        // Repeated keys: the first counts, even when its value is no number.
        "{\"lat\":null,\"lat\":1,\"latitude\":9,\"lon\":2,\"alt\":3," + time + "}",
        "{" + time + ",\"datetime\":\"x\"," + pos + "}",
        // Escaped quotes inside the time and around keys.
        "{\"datetime\":\"2024-05-01T10:00:0\\0Z\"," + pos + "}",
        "{\"x\":\"\\\"lat\\\":8\"," + pos + "," + time + "}",
        // The aliases, each behind a miss of the one before it.
        "{\"lat\":\"n\",\"latitude\":1,\"lon\":-,\"lng\":.,\"longitude\":2,\"alt\":\"\","
        "\"altitude\":3,\"datetime\":5,\"time\":\"2024-05-01T10:00:00Z\"}",
        // Numbers strtod decides, and ones beyond a double.
        "{\"lat\":1.5.3,\"lon\":+2,\"alt\":1e400," + time + "}",
        "{\"lat\":0.00000000000000000000000001,\"lon\":12345678901234567,\"alt\":" +
            std::string(400, '9') + "," + time + "}",
        "{\"lat\":-0,\"lon\":0.0,\"alt\":1," + time + "}",
        "{\"lat\":NaN,\"lon\":inf,\"alt\":1," + time + "}",
        // CR and NUL bytes, and no colon after the last key.
        "{" + time + "," + pos + "}\r",
        "{\"x\":\"\0\"," + time + ",\"lat\":\0" + "1,\"lon\":2,\"alt\":3}"s,
        "{" + time + ",\"lat\":1,\"lon\":2,\"alt\"",
        "{\"lat\":1,\"lon\":2,\"alt\":3,\"datetime\":\"2024-05-01T10:00:00Z",
        // The decoders' form with a byte after the time before its closing
        // quote: not a time.
        "{\"datetime\":\"2024-05-01T10:00:00Zx,\"lat\":1,\"lon\":2,\"alt\":3,\"x\":\"room "
        "enough\"}",
    };
    for (const std::string& line : lines) expect_same_position(line);
}

// A key that follows a text value at once is taken without scanning, unless
// the value's own opening quote opens a key: every key's end must stay
// that of its first occurrence, as a plain search finds it.
TEST(RecordKeys, KeyAfterATextIsItsFirstOccurrence) {
    const char* const names[] = {"lat", "latitude", "lon",      "lng", "longitude",
                                 "alt", "altitude", "datetime", "time"};
    const std::string lines[] = {
        R"({"time":"lat","lat":5})",
        R"({"time":"lon","lat":1,"lon":2})",
        R"({"datetime":"2024-05-01T10:00:00Z","lat":1})",
        R"({"datetime":"latitude","latitude":1,"lat":2})",
        R"({"time":"x","time":"y"})",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        RecordKeys keys(line);
        const std::size_t end = keys.end_of(
            line.find("\"time\"") != std::string::npos ? PositionKey::time : PositionKey::datetime);
        keys.took_text_to(end + 1, line.find('"', end + 2));
        for (std::size_t k = 0; k < std::size(names); ++k) {
            const std::string token = "\"" + std::string(names[k]) + "\"";
            const std::size_t at = line.find(token);
            EXPECT_EQ(keys.end_of(static_cast<PositionKey>(k)),
                      at == std::string::npos ? at : at + token.size())
                << names[k];
        }
    }
}

// The forms of a number a record may hold, as the altitude (read whatever
// its value) and as the latitude, with room after the value for reading
// eight bytes at a time and without it: each must give the very double the
// summary's reading gives, or nothing where it gives nothing.
TEST(RecordReaderDifferential, NumberForms) {
    const std::string forms[] = {"0",
                                 "-0",
                                 "-0.0",
                                 "00012.50",
                                 "-007",
                                 "7",
                                 "-7",
                                 "1234567",
                                 "12345678",
                                 "-12345678.5",
                                 "1234567.1234567",
                                 "1234567.12345678",
                                 "0.1234567",
                                 "0.12345678",
                                 "48.263028",
                                 "-11.3130080",
                                 "504.89658",
                                 ".5",
                                 "-.5",
                                 "5.",
                                 "-.",
                                 "+5",
                                 "+5.5",
                                 "--5",
                                 "5-",
                                 "5+1",
                                 "1.5.3",
                                 "1.-5",
                                 "1e5",
                                 "1.5e-3",
                                 "1E400",
                                 "-1e-400",
                                 "123456789012345",
                                 "1234567890123456",
                                 "9007199254740993",
                                 "0.30000000000000004",
                                 "99999999999999.9",
                                 "0.000000000000001",
                                 "0.0000000000000001",
                                 std::string(309, '9'),
                                 "1" + std::string(400, '0'),
                                 "0." + std::string(330, '0') + "5",
                                 "4.9406564584124654",
                                 "1.7976931348623157",
                                 "2.2250738585072014"};
    const std::string time = "\"datetime\":\"2024-05-01T10:00:00Z\"";
    for (const std::string& form : forms) {
        for (const std::string& after : {"," + time + ",\"x\":\"room enough\"}"s, "}"s, ""s}) {
            expect_same_position("{" + time + ",\"lat\":1,\"lon\":2,\"alt\":" + form + after);
            expect_same_position("{" + time + ",\"alt\":3,\"lon\":2,\"lat\":" + form + after);
        }
    }
}

// Whole logs: the answer read with the server's reader (with buffers from a
// byte up) against the oracle's, byte for byte.
class LogDifferential : public ::testing::Test {
  protected:
    static std::string answer_of(const std::string& text, std::size_t buffer) {
        TempDir d;
        d.write("log.json", text);
        const int fd = open((d / "log.json").c_str(), O_RDONLY | O_CLOEXEC);
        const FlightLog log = read_flight_log(fd, 5, kStation.where, nullptr, buffer);
        close(fd);
        return flight_answer(log, kStation);
    }
    static void expect_same_answer(const std::string& text,
                                   std::initializer_list<std::size_t> buffers) {
        const std::string want =
            flight_answer(reference_flight_log(text, 5, kStation.where), kStation);
        for (const std::size_t buffer : buffers) {
            ASSERT_EQ(answer_of(text, buffer), want) << "buffer " << buffer;
        }
    }
    static inline const StationPosition kStation{{48.1, 11.5}, 500};
};

TEST_F(LogDifferential, GeneratedLogs) {
    RecordLines gen(7);
    for (int log = 0; log < 20; ++log) {
        std::string text;
        for (int i = 0; i < 60; ++i) text += gen.line() + (i % 7 == 0 ? "\r\n" : "\n");
        if (log % 2) text.pop_back();  // no final line feed
        expect_same_answer(text, {1, 7, 4096, LogLines::kBufferBytes});
        if (HasFatalFailure()) return;
    }
}

// Keys, numbers and times cut by the 64 KiB a lookup sees, and a last
// position followed by more than a buffer of records without one (the line
// its motion is read from must outlive the buffer).
TEST_F(LogDifferential, LongLines) {
    const std::string time = "\"datetime\":\"2024-05-01T10:00:00Z\"";
    auto record = [&](double alt, const std::string& tail) {
        return "{" + time + ",\"lat\":48.2,\"lon\":11.6,\"alt\":" + std::to_string(alt) + tail;
    };
    std::string text = record(1000, ",\"vel_v\":5}\n");
    for (const std::size_t cut : {0, 3, 7, 12, 20, 30, 40}) {
        const std::string member = ",\"alt\":2000.125," + time + ",\"lat\":48.3,\"lon\":11.7}";
        const std::string head = "{\"raw\":\"";
        const std::size_t fill = LogLines::kLookupBytes - head.size() - 2 - cut;
        text += head + std::string(fill, 'x') + "\"" + member + "\n";
    }
    text += record(3000, ",\"vel_v\":-7,\"heading\":90}\n");
    for (int i = 0; i < 6; ++i)
        text +=
            "{\"frame\":" + std::to_string(i) + ",\"raw\":\"" + std::string(100000, 'y') + "\"}\n";
    text += record(4000, "}\n").substr(0, 30);  // a half-written last record
    expect_same_answer(text, {4096, LogLines::kBufferBytes});
    EXPECT_NE(answer_of(text, LogLines::kBufferBytes).find("\"vel_v\":-7"), std::string::npos);
}

}  // namespace

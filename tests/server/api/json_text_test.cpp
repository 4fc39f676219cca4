// The JSON text helpers: escapes byte for byte, and the key lookups with the
// quirks the station's files and the browser rely on.
#include "station/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Pins down how text is escaped for JSON answers and how single values are looked up in a log line
// without a full JSON parse. Both lookups search for the quoted key, go on to the next colon and
// read the value from there, so malformed or nested lines give the odd but fixed results listed in
// the tables. A number or string that can't be read gives nullopt. Further tests check that a
// lookup stays inside its string_view and that numbers equal strtod's result to the last bit.
TEST(JsonEscape, Cases) {
    const struct {
        // Held as std::string, and filled from s literals where a NUL occurs, because a plain
        // literal would be cut at its first NUL.
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"/\x7f\xc3\xa9", "/\x7f\xc3\xa9"},  // slash, DEL and UTF-8 unchanged
        {"\0"s, "\\u0000"},
        {"\x1f\x1b\x01\x0b", "\\u001f\\u001b\\u0001\\u000b"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"x\0y"s, "x\\u0000y"},  // a NUL does not end the text
    };
    for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

TEST(JsonEscape, EveryByteFromTheHighHalfIsCopied) {
    // Where char is signed these bytes are negative: none may be taken for a
    // control byte.
    for (int b = 0x80; b <= 0xff; ++b) {
        const std::string in(1, static_cast<char>(b));
        EXPECT_EQ(json_escape(in), in) << b;
    }
}

// The first quoted key in the text counts, even inside a nested object or a string value, and the
// number follows the next colon: {"alt" 5,"b":7} gives 7. Reading stops at the first character
// that doesn't fit, so 1.5e3 gives 1.5. Values too large or too small for a double, such as 400
// nines, give nullopt instead of infinity or zero.
TEST(ExtractJsonNumber, Cases) {
    const std::string digits400 = "{\"alt\":" + std::string(400, '9') + "}";
    const std::string tiny = "{\"alt\":0." + std::string(400, '0') + "1}";
    const struct {
        std::string line, key;
        std::optional<double> value;
    } cases[] = {
        {"{\"alt\": 1234.5}", "alt", 1234.5},
        {"{\"alt\":-12}", "alt", -12},
        {"{\"alt\":+7}", "alt", 7},
        {"{\"alt\": .5}", "alt", 0.5},
        {"{\"alt\":1.5e3}", "alt", 1.5},
        {"{\"alt\":1.2.3}", "alt", 1.2},
        {"{\"alt\":\n\t\r\v\f 8}", "alt", 8},
        {"{\"alt\":\"1234\"}", "alt", std::nullopt},
        {"{\"alt\":null}", "alt", std::nullopt},
        {"{\"alt\":}", "alt", std::nullopt},
        {"{\"alt\":-}", "alt", std::nullopt},
        {"{\"alt\":.}", "alt", std::nullopt},
        {"{\"alt\":+-1}", "alt", std::nullopt},
        {"{\"alt\":", "alt", std::nullopt},
        {"{\"alt\":   ", "alt", std::nullopt},
        {"{\"alt\" 5}", "alt", std::nullopt},
        {"{\"altitude\":100}", "alt", std::nullopt},
        {"{\"alt\" 5,\"b\":7}", "alt", 7},
        {"{\"a\":{\"alt\":1},\"alt\":2}", "alt", 1},
        {"{\"note\":\"\\\"alt\",\"x\":4,\"alt\":3}", "alt", 4},  // inside a string value
        {"{\"alt\":\xe2\x88\x92"
         "5}",
         "alt", std::nullopt},
        {digits400, "alt", std::nullopt},
        {tiny, "alt", std::nullopt},
        {"{\"\":4}", "", 4},
    };
    for (const auto& c : cases) {
        const auto got = extract_json_number(c.line, c.key);
        // Must stop the test on a mismatch, since the next lines dereference both optionals.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.line;
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.line;
        }
    }
}

TEST(ExtractJsonNumber, ReadsOnlyWithinTheLine) {
    const std::string text = "{\"alt\":12345";
    // Ten characters end after 123 while the digits 45 follow in memory; a reader relying on a
    // terminator would return 12345. Seven characters end right at the colon.
    EXPECT_EQ(extract_json_number(std::string_view(text).substr(0, 10), "alt"), 123);
    EXPECT_EQ(extract_json_number(std::string_view(text).substr(0, 7), "alt"), std::nullopt);
}

TEST(ExtractJsonNumber, NegativeZeroKeepsItsSign) {
    const auto v = extract_json_number("{\"alt\":-0.0}", "alt");
    ASSERT_TRUE(v);
    // -0.0 compares equal to 0.0, so the sign bit has to be asked for.
    EXPECT_TRUE(std::signbit(*v));
}

// Decimals of up to 15 digits are read without strtod: the value must be
// the same double, bit for bit, as strtod gives, for every place of the
// point, both signs and the longest forms; other tokens go to strtod.
TEST(ExtractJsonNumber, SameDoubleAsStrtod) {
    // A fixed seed gives the same tokens in every run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    std::vector<std::string> tokens = {"0",
                                       "-0",
                                       "+0.000",
                                       "5.",
                                       ".5",
                                       "999999999999999",
                                       "0.000000000000000000001",
                                       "1234567890123456",
                                       "1.2.3",
                                       "1-2",
                                       "00012.50",
                                       "-.0000000000000000000001",
                                       "123456789012345.6"};
    for (int i = 0; i < 200000; ++i) {
        // Below 10^15, hence at most 15 digits, which keeps these tokens on the path without
        // strtod.
        std::string t = std::to_string(rng() % 1000000000000000ull);
        // The position runs from 0 to the full length, so the point can also come first or last,
        // as in .123 and 123.
        t.insert(rng() % (t.size() + 1), ".");
        if (rng() % 3 == 0) t.insert(0, rng() % 2 ? "-" : "+");
        tokens.push_back(t);
    }
    for (const std::string& t : tokens) {
        const auto got = extract_json_number("{\"alt\":" + t + "}", "alt");
        char* end = nullptr;
        const double want = std::strtod(t.c_str(), &end);
        ASSERT_TRUE(got) << t;
        // Comparing bytes tells -0.0 from 0.0, which == would not.
        ASSERT_EQ(std::memcmp(&*got, &want, sizeof(want)), 0) << t;
    }
}

TEST(ExtractJsonString, Cases) {
    const struct {
        std::string line, key;
        std::optional<std::string> value;
    } cases[] = {
        {"{\"type\":\"RS41\"}", "type", "RS41"},
        {"{\"type\":\"\"}", "type", ""},
        {"{\"type\":\"abc", "type", std::nullopt},
        {"{\"type\":5,\"serial\":\"X\"}", "type", "serial"},
        {"{\"type\":null}", "type", std::nullopt},
        {"{\"subtype\":\"x\"}", "type", std::nullopt},
        {"{\"type\":\"a\\\"b\"}", "type", "a\"b"},
        {"{\"type\":\"a\\nb\"}", "type", "anb"},
        {"{\"type\":\"a\\\\\"}", "type", "a\\"},
        {"{\"type\":\"\\u00e9\"}", "type", "u00e9"},
        {"{\"type\":\"a\\\"}", "type", std::nullopt},  // the escaped quote does not close
        {"{\"type\":\"", "type", std::nullopt},
        {"{\"type\" \"RS41\"}", "type", std::nullopt},
        {"{\"type\":\"\xff\x01\0x\"}"s, "type", "\xff\x01\0x"s},
        {"{\"datetime\":\"2024-05-01T10:00:00Z\",\"type\":\"M10\"}", "type", "M10"},
        {"{\"t\":{\"type\":\"in\"},\"type\":\"out\"}", "type", "in"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_json_string(c.line, c.key), c.value) << c.line;
    }
}

TEST(ExtractJsonString, ReadsOnlyWithinTheLine) {
    const std::string text = "{\"type\":\"RS41\"}";
    // Thirteen characters end just after RS41; the closing quote is the next byte in memory and
    // must not be found.
    EXPECT_EQ(extract_json_string(std::string_view(text).substr(0, 13), "type"), std::nullopt);
}

}  // namespace

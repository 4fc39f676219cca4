// The JSON text helpers on arbitrary bytes:
//  - json_escape gives a string body that a strict JSON reader decodes back
//    to exactly the input;
//  - extract_json_string finds that body behind its key and returns it with
//    each backslash dropped and the byte after it kept, whatever follows the
//    closing quote;
//  - extract_json_number reads back a number written without exponent
//    exactly, and never yields anything but a finite value;
//  - both lookups on arbitrary lines and keys stay inside the line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_value.h"
#include "station/json_text.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\n  got:  [%s]\n  want: [%s]\n", what, a.c_str(), b.c_str());
    std::abort();
}

// The lookup's reading of an escaped body: a backslash protects the byte
// after it and is dropped.
std::string drop_backslashes(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\' && i + 1 < body.size()) ++i;
        out += body[i];
    }
    return out;
}

void check_escape(const std::string& key, const std::string& text, const std::string& tail) {
    const std::string body = json_escape(text);
    const auto decoded = JsonReader::parse("\"" + body + "\"");
    if (!decoded || decoded->kind != JsonValue::String || decoded->text != text)
        fail("json_escape does not decode back to its input", decoded ? decoded->text : "(invalid)",
             text);
    if (body.size() < text.size() || body.size() > 6 * text.size())
        fail("json_escape length out of bounds", body, text);

    // {"key":"body"} and whatever follows: the key's first occurrence is the
    // one at the start, so the value is the body.
    const std::string line = "{\"" + key + "\":\"" + body + "\"" + tail;
    const auto got = extract_json_string(line, key);
    const std::string want = drop_backslashes(body);
    if (!got || *got != want)
        fail("extract_json_string of an escaped value", got ? *got : "(none)", want);
}

void check_number(const std::string& key, double d, const std::string& space,
                  const std::string& tail) {
    if (!std::isfinite(d)) return;
    char buf[512];
    std::snprintf(buf, sizeof(buf), "%.17g", d);
    if (std::string(buf).find('e') != std::string::npos) {
        // No exponent form for the lookup: large values have an exact
        // fixed-point form, tiny ones are left out.
        if (std::fabs(d) < 1.0) return;
        std::snprintf(buf, sizeof(buf), "%.1f", d);
    }
    // A tail starting with a number byte would lengthen the token.
    const std::string line = "{\"" + key + "\":" + space + buf + "," + tail;
    const auto got = extract_json_number(line, key);
    if (!got || *got != d) {
        char g[64];
        std::snprintf(g, sizeof(g), "%.17g", got ? *got : -0.0);
        fail("extract_json_number of a written number", got ? g : "(none)", buf);
    }
}

void check_any(const std::string& line, const std::string& key) {
    if (const auto s = extract_json_string(line, key)) {
        if (s->size() + key.size() + 5 > line.size())
            fail("string value longer than its line", *s, line);
    }
    if (const auto n = extract_json_number(line, key)) {
        if (!std::isfinite(*n)) fail("number lookup gave a value that is not finite", line, key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(16);
    const double d = in.ConsumeFloatingPoint<double>();
    const std::string space = std::string(in.ConsumeIntegralInRange<int>(0, 3), ' ');
    const std::string tail = in.ConsumeRandomLengthString(32);
    const std::string text = in.ConsumeRemainingBytesAsString();

    check_escape(key, text, tail);
    check_number(key, d, space, tail);
    check_any(text, key);
    check_any(text + tail, key);
    return 0;
}

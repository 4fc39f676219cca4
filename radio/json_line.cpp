#include "radio/json_line.h"

#include <cmath>
#include <cstdio>

namespace radio {

void JsonLine::key(const char* name) {
    if (body_.size() > 1) body_ += ',';
    body_ += '"';
    body_ += name;
    body_ += "\":";
}

JsonLine& JsonLine::text(const char* name, const std::string& value) {
    key(name);
    body_ += '"';
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            body_ += '\\';
            body_ += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            body_ += buf;
        } else {
            body_ += static_cast<char>(c);
        }
    }
    body_ += '"';
    return *this;
}

JsonLine& JsonLine::number(const char* name, double value, int decimals) {
    if (!std::isfinite(value)) return *this;
    key(name);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    // "-0.0" reads as a sign that is not there.
    std::string s = buf;
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    body_ += s;
    return *this;
}

JsonLine& JsonLine::integer(const char* name, int64_t value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::boolean(const char* name, bool value) {
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::null(const char* name) {
    key(name);
    body_ += "null";
    return *this;
}

}  // namespace radio

#include "http/origin_check.h"

namespace {

unsigned char lower_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

std::string trim_blanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// "http://station:8073" -> "station:8073"; nothing for "null" or other forms.
std::optional<std::string> origin_authority(const std::string& origin) {
    const auto sep = origin.find("://");
    if (sep == std::string::npos) return std::nullopt;
    std::string rest = origin.substr(sep + 3);
    if (rest.empty() || rest.find('/') != std::string::npos) return std::nullopt;
    return rest;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_byte(static_cast<unsigned char>(a[i])) !=
            lower_byte(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> header_value(const std::string& text, const std::string& name) {
    size_t pos = text.find('\n');
    while (pos != std::string::npos) {
        const size_t start = pos + 1;
        pos = text.find('\n', start);
        const std::string line =
            text.substr(start, (pos == std::string::npos ? text.size() : pos) - start);
        if (line.empty() || line == "\r") break;  // the head ends here
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (equals_ignoring_case(line.substr(0, colon), name))
            return trim_blanks(line.substr(colon + 1));
    }
    return std::nullopt;
}

bool head_is_complete(const std::string& text) {
    return text.find("\r\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos;
}

std::optional<std::string> cross_site_refusal(const std::string& text) {
    if (const auto site = header_value(text, "Sec-Fetch-Site")) {
        if (*site == "same-origin" || *site == "none") return std::nullopt;
        return "cross-site request refused (Sec-Fetch-Site: " + *site + ")\n";
    }
    if (const auto origin = header_value(text, "Origin")) {
        const auto authority = origin_authority(*origin);
        const auto host = header_value(text, "Host");
        if (authority && host && equals_ignoring_case(*authority, *host)) return std::nullopt;
        return "cross-site request refused (Origin does not match Host)\n";
    }
    return std::nullopt;
}

#include "json_text.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Where the value of `key` may start: just after the first colon that follows
// the first "key" of the line. Whatever lies between the key and that colon
// is not looked at.
std::optional<size_t> after_key_colon(std::string_view line, std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 2);
    needle += '"';
    needle += key;
    needle += '"';
    const size_t at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t colon = line.find(':', at + needle.size());
    if (colon == std::string_view::npos) return std::nullopt;
    return colon + 1;
}

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Space, \t, \n, \v, \f, \r; compared as bytes, never through <cctype>.
bool is_space_byte(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The classic locale, whatever the process's locale is: "." is the point.
locale_t classic_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string json_escape(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                    out.append(esc, sizeof(esc));
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

std::optional<double> extract_json_number(std::string_view line, std::string_view key) {
    try {
        const auto start = after_key_colon(line, key);
        if (!start) return std::nullopt;
        size_t pos = *start;
        while (pos < line.size() && is_space_byte(line[pos])) ++pos;
        size_t end = pos;
        while (end < line.size() && is_number_byte(line[end])) ++end;
        if (end == pos) return std::nullopt;

        const std::string token(line.substr(pos, end - pos));
        char* stop = nullptr;
        errno = 0;
        const locale_t loc = classic_locale();
        const double value =
            loc ? strtod_l(token.c_str(), &stop, loc) : std::strtod(token.c_str(), &stop);
        if (stop == token.c_str() || errno == ERANGE) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> extract_json_string(std::string_view line, std::string_view key) try {
    const auto start = after_key_colon(line, key);
    if (!start) return std::nullopt;
    const size_t quote = line.find('"', *start);
    if (quote == std::string_view::npos) return std::nullopt;

    std::string value;
    bool escaped = false;
    for (size_t pos = quote + 1; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (escaped) {
            value += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            return value;
        } else {
            value += c;
        }
    }
    return std::nullopt;
} catch (...) {
    return std::nullopt;
}

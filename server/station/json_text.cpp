#include "json_text.h"

#include <locale.h>

#include <cerrno>
#include <cstdint>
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

// The value of a token of the common form [+-]digits[.digits] with at most
// 15 significant digits, without strtod: such a mantissa and the power of
// ten dividing it are both exact doubles, so the one division is correctly
// rounded and gives the same double as strtod. Nothing for any other token
// (strtod decides those).
std::optional<double> simple_decimal(std::string_view token) {
    static const double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    size_t i = 0;
    const bool negative = !token.empty() && token[0] == '-';
    if (!token.empty() && (token[0] == '-' || token[0] == '+')) ++i;
    std::uint64_t mantissa = 0;
    int digits = 0;    // significant digits, leading zeros not counted
    int decimals = 0;  // digits after the point
    bool any_digit = false;
    bool point = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;  // a second sign or point
        any_digit = true;
        if (mantissa != 0 || c != '0') ++digits;
        if (digits > 15) return std::nullopt;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) ++decimals;
    }
    if (!any_digit || decimals > 22) return std::nullopt;
    const double value = static_cast<double>(mantissa) / kPowersOfTen[decimals];
    return negative ? -value : value;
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
        if (const auto exact = simple_decimal(line.substr(pos, end - pos))) return exact;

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

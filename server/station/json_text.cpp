#include "station/json_text.h"

#include "station/byte_words.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Where the value of `key` may start: just after the first colon that follows
// the first "key" of the line. Whatever lies between the key and that colon
// is not looked at.
std::optional<size_t> after_colon(std::string_view line, size_t after_key) {
    if (after_key < line.size() && line[after_key] == ':') return after_key + 1;
    const size_t colon = line.find(':', after_key);
    if (colon == std::string_view::npos) return std::nullopt;
    return colon + 1;
}

// Just past the first "key" of the line (quotes included).
std::optional<size_t> key_end(std::string_view line, std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 2);
    needle += '"';
    needle += key;
    needle += '"';
    const size_t at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return at + needle.size();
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

bool is_digit_byte(char c) {
    return c >= '0' && c <= '9';
}

// The value of the number token at `pos` (the run of number bytes there)
// when it has the common form [+-]digits[.digits] with at most 15 digits,
// read in the one pass that finds its end, without strtod: such a mantissa
// and the power of ten dividing it are both exact doubles, so the one
// division is correctly rounded and gives the same double as strtod.
// Nothing for any other token (strtod decides those).
std::optional<double> simple_decimal(std::string_view line, size_t pos) {
    static const double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* const p = line.data();
    const size_t n = line.size();
    size_t i = pos;
    const bool negative = p[i] == '-';
    if (p[i] == '-' || p[i] == '+') ++i;
    // At most 15 digits in all: the mantissa cannot overflow on the way.
    const size_t digits_end = std::min(n, i + 16);
    std::uint64_t mantissa = 0;
    const size_t whole_start = i;
    for (; i < digits_end && is_digit_byte(p[i]); ++i)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(p[i] - '0');
    size_t digits = i - whole_start;
    size_t decimals = 0;
    if (i < n && p[i] == '.') {
        const size_t fraction_start = ++i;
        const size_t fraction_end = std::min(n, i + 16 - std::min<size_t>(digits, 16));
        for (; i < fraction_end && is_digit_byte(p[i]); ++i)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(p[i] - '0');
        decimals = i - fraction_start;
        digits += decimals;
    }
    // More digits, a second sign or point: the token goes on.
    if (i < n && is_number_byte(p[i])) return std::nullopt;
    if (digits == 0 || digits > 15) return std::nullopt;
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

std::optional<double> extract_json_number(std::string_view line, std::string_view key) try {
    const auto end = key_end(line, key);
    if (!end) return std::nullopt;
    return json_number_after_key(line, *end);
} catch (...) {
    return std::nullopt;
}

std::optional<std::string> extract_json_string(std::string_view line, std::string_view key) try {
    const auto end = key_end(line, key);
    if (!end) return std::nullopt;
    std::string scratch;
    const auto value = json_string_after_key(line, *end, scratch);
    if (!value) return std::nullopt;
    return std::string(*value);
} catch (...) {
    return std::nullopt;
}

std::optional<double> json_number_after_key(std::string_view line, size_t after_key) try {
    const auto start = after_colon(line, after_key);
    if (!start) return std::nullopt;
    size_t pos = *start;
    while (pos < line.size() && is_space_byte(line[pos])) ++pos;
    if (pos == line.size() || !is_number_byte(line[pos])) return std::nullopt;
    if (const auto exact = simple_decimal(line, pos)) return exact;
    size_t end = pos;
    while (end < line.size() && is_number_byte(line[end])) ++end;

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

std::optional<std::string_view> json_string_after_key(std::string_view line, size_t after_key,
                                                      std::string& scratch) try {
    const auto start = after_colon(line, after_key);
    if (!start) return std::nullopt;
    const size_t quote =
        *start < line.size() && line[*start] == '"' ? *start : line.find('"', *start);
    if (quote == std::string_view::npos) return std::nullopt;
    // The common value holds no backslash: it is the bytes up to the next quote.
    size_t pos = quote_or_backslash(line, quote + 1);
    if (pos == line.size()) return std::nullopt;
    if (line[pos] == '"') return line.substr(quote + 1, pos - quote - 1);

    scratch.assign(line.substr(quote + 1, pos - quote - 1));
    bool escaped = false;
    for (; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (escaped) {
            scratch += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            return std::string_view(scratch);
        } else {
            scratch += c;
        }
    }
    return std::nullopt;
} catch (...) {
    return std::nullopt;
}

// Sixteen bytes at a time, then eight.
size_t quote_or_backslash(std::string_view line, size_t pos) {
    const char* const p = line.data();
    const size_t n = line.size();
    for (; n - pos >= 16; pos += 16) {
        const byte_words::Bytes16 v = byte_words::load16(p + pos);
        std::uint64_t found[2];
        byte_words::high_bits((v == '"') | (v == '\\'), found);
        if (found[0] != 0) return pos + byte_words::first(found[0]);
        if (found[1] != 0) return pos + 8 + byte_words::first(found[1]);
    }
    for (; n - pos >= 8; pos += 8) {
        const std::uint64_t w = byte_words::load(p + pos);
        const std::uint64_t found = byte_words::equal_to(w, '"') | byte_words::equal_to(w, '\\');
        if (found != 0) return pos + byte_words::first(found);
    }
    while (pos < n && p[pos] != '"' && p[pos] != '\\') ++pos;
    return pos;
}

#include "flight/log/track_record.h"

#include <cstdint>
#include <cstring>

#include "flight/log/record_keys.h"
#include "flight/log/utc_time.h"
#include "station/byte_words.h"
#include "station/json_text.h"

namespace {

bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The readers below give their number through `out` and say whether they
// read one: a std::optional<double> returned from each went through the
// stack in pieces and stalled the loads that took it back.

// -?digits[.digits] at `s`, digit by digit: 1 to 15 digits and the token
// ends there (at `stop`), else nothing.
bool plain_decimal(const char* s, const char* end, double& out, const char*& stop) {
    const bool negative = s != end && *s == '-';
    s += negative;
    // Past 19 digits the mantissa wraps, but such a token is handed on anyway.
    std::uint64_t mantissa = 0;
    const char* const whole = s;
    for (; s != end && is_digit(*s); ++s)
        mantissa = mantissa * 10 + static_cast<unsigned>(*s - '0');
    std::size_t digits = static_cast<std::size_t>(s - whole);
    std::size_t decimals = 0;
    if (s != end && *s == '.') {
        const char* const fraction = ++s;
        for (; s != end && is_digit(*s); ++s)
            mantissa = mantissa * 10 + static_cast<unsigned>(*s - '0');
        decimals = static_cast<std::size_t>(s - fraction);
        digits += decimals;
    }
    const bool token_goes_on = s != end && (*s == '.' || *s == '-' || *s == '+');
    if (digits == 0 || digits > 15 || token_goes_on) return false;
    const double value = static_cast<double>(mantissa) / kPowersOfTen[decimals];
    out = negative ? -value : value;
    stop = s;
    return true;
}

// The same for the common short forms, 1 to 7 digits and 1 to 7 decimals
// after a point, or 1 to 7 digits alone, eight bytes at a time; 17 bytes must follow `s`. Anything
// else goes to the digit by digit reading.
bool short_decimal(const char* s, const char* end, double& out, const char*& stop) {
    const bool negative = *s == '-';
    s += negative;
    const std::uint64_t w = byte_words::load(s);
    const unsigned whole = byte_words::leading_digits(w);
    if (whole == 0 || whole == 8) return plain_decimal(s - negative, end, out, stop);
    if (s[whole] != '.') {
        if (s[whole] == '-' || s[whole] == '+') return false;
        const double value = static_cast<double>(byte_words::value_of_digits(w, whole));
        out = negative ? -value : value;
        stop = s + whole;
        return true;
    }
    const std::uint64_t f = byte_words::load(s + whole + 1);
    const unsigned decimals = byte_words::leading_digits(f);
    const char next = s[whole + 1 + decimals];
    if (decimals == 0 || decimals == 8 || next == '.' || next == '-' || next == '+')
        return plain_decimal(s - negative, end, out, stop);
    // Up to eight digits in all (a position's usual form) are read as one
    // word: the fraction's digits put after the whole part's.
    const std::uint64_t mantissa =
        whole + decimals <= 8
            ? byte_words::value_of_digits(
                  (w & ((std::uint64_t{1} << (8 * whole)) - 1)) | (f << (8 * whole)),
                  whole + decimals)
            : byte_words::value_of_digits(w, whole) * kTens[decimals] +
                  byte_words::value_of_digits(f, decimals);
    const double value = static_cast<double>(mantissa) / kPowersOfTen[decimals];
    out = negative ? -value : value;
    stop = s + whole + 1 + decimals;
    return true;
}

// The number a key ends just before, when a colon follows the key at once
// and the value is the common -?digits[.digits] with 1 to 15 digits in all:
// the mantissa and the power of ten dividing it are exact doubles, so the
// one division is correctly rounded and gives the double strtod gives. Any
// other form (spaces, a sign '+', more digits, an exponent, a second point)
// is left to the general reader, which decides it as the summary does.
// `value_end` is where the number ends in the line when it was read here
// (a colon and digits, no quote), else npos.
bool number_after_key(std::string_view line, std::size_t after_key, double& out,
                      std::size_t& value_end) {
    value_end = std::string_view::npos;
    if (after_key < line.size() && line[after_key] == ':') {
        const char* const s = line.data() + after_key + 1;
        const char* const end = line.data() + line.size();
        const char* stop = nullptr;
        if (end - s >= 17 ? short_decimal(s, end, out, stop) : plain_decimal(s, end, out, stop)) {
            value_end = static_cast<std::size_t>(stop - line.data());
            return true;
        }
    }
    const auto v = json_number_after_key(line, after_key);
    if (!v) return false;
    out = *v;
    return true;
}

// The text a key ends just before, through `out`, when a colon and the
// opening quote follow the key at once and no backslash comes before the
// closing quote: the bytes between the quotes, and the closing quote's place
// through `close` (else npos). Anything else is left to the general reader.
// Like the numbers, the view comes back through a reference: an optional
// view returned went through the stack in two halves, read back as one.
bool text_after_key(std::string_view line, std::size_t after_key, std::string& scratch,
                    std::string_view& out, std::size_t& close) {
    close = std::string_view::npos;
    const std::size_t open = after_key + 1;
    if (open < line.size() && line[after_key] == ':' && line[open] == '"') {
        const std::size_t end = quote_or_backslash(line, open + 1);
        if (end < line.size() && line[end] == '"') {
            close = end;
            out = line.substr(open + 1, end - open - 1);
            return true;
        }
    }
    const auto general = json_string_after_key(line, after_key, scratch);
    if (!general) return false;
    out = *general;
    return true;
}

// The number of the first of the keys that gives one, in the order given:
// the lookups of the radiosonde summary, read on from where each key first
// occurs.
bool first_number(RecordKeys& keys, std::string_view line, std::initializer_list<PositionKey> names,
                  double& out) {
    for (const PositionKey key : names) {
        const std::size_t end = keys.end_of(key);
        if (end == std::string_view::npos) continue;
        std::size_t value_end;
        if (number_after_key(line, end, out, value_end)) {
            if (value_end != std::string_view::npos) keys.took_value_to(value_end);
            return true;
        }
    }
    return false;
}

bool first_string(RecordKeys& keys, std::string_view line, std::initializer_list<PositionKey> names,
                  std::string& scratch, std::string_view& out) {
    for (const PositionKey key : names) {
        const std::size_t end = keys.end_of(key);
        if (end == std::string_view::npos) continue;
        std::size_t close;
        if (text_after_key(line, end, scratch, out, close)) {
            if (close != std::string_view::npos) keys.took_text_to(end + 1, close);
            return true;
        }
    }
    return false;
}

bool is_plausible_position(double lat, double lon) {
    if (lat == 0 && lon == 0) return false;
    return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

// The member `name` (`,"key":`, seven bytes) at `p` and a number in the
// short form after it, with the room short_decimal reads in: the number
// through `out`, and `p` moved past it.
bool short_member(const char*& p, const char* end, const char (&name)[8], double& out) {
    if (end - p < 7 + 17 || std::memcmp(p, name, 7) != 0) return false;
    const char* stop = nullptr;
    if (!short_decimal(p + 7, end, out, stop)) return false;
    p = stop;
    return true;
}

}  // namespace

// Every decoder writes its records in this form: nearly every record of a
// log is read here, the rest by the general reading below.
RecordReader::Form RecordReader::decoder_form(std::string_view line, RecordKeys& keys,
                                              RecordFix& fix) {
    const std::size_t after = keys.end_of(PositionKey::datetime);
    if (after == std::string_view::npos || keys.found() != 1) return Form::other;
    const char* const end = line.data() + line.size();
    const char* p = line.data() + after;
    if (end - p < 2 || p[0] != ':' || p[1] != '"') return Form::other;
    const char* const time = p + 2;
    // The time's bytes hold no quote or backslash: the first quote after
    // them closes the text, as the general reading finds it.
    p = times_.read(time, end, fix.point.t);
    if (p == nullptr || p == end || *p != '"') return Form::other;
    fix.time = std::string_view(time, static_cast<std::size_t>(p - time));
    ++p;
    if (!short_member(p, end, ",\"lat\":", fix.point.lat) ||
        !short_member(p, end, ",\"lon\":", fix.point.lon) ||
        !short_member(p, end, ",\"alt\":", fix.point.alt))
        return Form::other;
    return is_plausible_position(fix.point.lat, fix.point.lon) ? Form::position : Form::no_position;
}

// The time is looked up first: decoders write it before the position, and
// each key that follows a value at once is then taken without scanning.
const RecordFix* RecordReader::position(std::string_view line) {
    RecordKeys keys(line);
    switch (decoder_form(line, keys, fix_)) {
        case Form::position:
            return &fix_;
        case Form::no_position:
            return nullptr;
        case Form::other:
            break;
    }
    std::string_view time;
    if (!first_string(keys, line, {PositionKey::datetime, PositionKey::time}, unescaped_, time))
        return nullptr;
    double lat, lon, alt;
    if (!first_number(keys, line, {PositionKey::lat, PositionKey::latitude}, lat)) return nullptr;
    if (!first_number(keys, line, {PositionKey::lon, PositionKey::lng, PositionKey::longitude},
                      lon) ||
        !is_plausible_position(lat, lon))
        return nullptr;
    if (!first_number(keys, line, {PositionKey::alt, PositionKey::altitude}, alt)) return nullptr;
    double t;
    if (!times_.parse(time, t)) return nullptr;
    fix_ = RecordFix{{t, lat, lon, alt}, time};
    return &fix_;
}

std::optional<RecordPosition> read_record_position(std::string_view line) {
    RecordReader reader;
    const RecordFix* fix = reader.position(line);
    if (fix == nullptr) return std::nullopt;
    return RecordPosition{fix->point, std::string(fix->time)};
}

RecordMotion read_record_motion(std::string_view line) {
    return {extract_json_number(line, "vel_v"), extract_json_number(line, "vel_h"),
            extract_json_number(line, "heading")};
}

#include "flight/log/utc_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "station/byte_words.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of the `count` decimal digits at `at`, or -1 when one is not a
// digit. Every record's time goes through here: fixed places, no loop over
// the separators.
int digits_at(std::string_view s, size_t at, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned digit = static_cast<unsigned char>(s[at + i]) - unsigned{'0'};
        if (digit > 9) return -1;
        value = value * 10 + static_cast<int>(digit);
    }
    return value;
}

bool is_leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date of the proleptic Gregorian
// calendar (the era arithmetic needs no table and no time zone).
std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// The inverse of days_from_civil.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = static_cast<int>(z - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace

namespace {

// "YYYY-MM-DD" at the start of `s` (at least 19 bytes): the Unix seconds of
// the day's start, or nothing for a day that does not exist.
std::optional<std::int64_t> day_start(std::string_view s) {
    if (s[4] != '-' || s[7] != '-') return std::nullopt;
    const int year = digits_at(s, 0, 4);
    const int month = digits_at(s, 5, 2);
    const int day = digits_at(s, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return std::nullopt;
    return days_from_civil(year, month, day) * 86400;
}

// A time's clock: whole seconds into the day, the fraction, and where the
// time's text ends.
struct TimeOfDay {
    std::int64_t seconds;
    double fraction;
    const char* stop;
};

// "HH:MM:SS" as the eight bytes of `w` (the first in the lowest bits): the
// seconds into the day, or -1 when a byte is out of place. Every record's
// time goes through here: the bytes are checked at once, XOR-ed with the
// pattern "00:00:00" so that each digit becomes its value and each colon 0.
int clock_seconds(std::uint64_t w) {
    constexpr std::uint64_t kPattern = 0x30303A30303A3030ull;  // "00:00:00"
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
    constexpr std::uint64_t kColons = 0x0000FF0000FF0000ull;
    const std::uint64_t x = w ^ kPattern;
    // A digit's byte is now below 10: its high half is 0 and stays 0 when 6
    // is added; a colon's byte is 0. A carry out of a byte only happens
    // where one of these fails already.
    if (((x & kHigh) | ((x + 0x0606000606000606ull) & kHigh) | (x & kColons)) != 0) return -1;
    const auto byte = [x](int i) { return static_cast<int>((x >> (8 * i)) & 0xFF); };
    const int hour = byte(0) * 10 + byte(1);
    const int minute = byte(3) * 10 + byte(4);
    const int second = byte(6) * 10 + byte(7);
    // A leap second (":60") is accepted and counts as the next second's start.
    if (hour > 23 || minute > 59 || second > 60) return -1;
    return hour * 3600 + minute * 60 + second;
}

// "THH:MM:SS", an optional fraction and an optional "Z" from byte 10 of `s`
// (at least 19 bytes before `end`); false when they are not there.
bool time_of_day(const char* s, const char* end, TimeOfDay& out) {
    if (s[10] != 'T') return false;
    const int seconds = clock_seconds(byte_words::load(s + 11));
    if (seconds < 0) return false;
    const char* p = s + 19;
    // The fraction to the nanosecond; further digits are read and dropped.
    double fraction = 0;
    if (p != end && *p == '.') {
        const char* const digits_start = ++p;
        // The first nine digits as a number, scaled to nanoseconds at the end.
        static constexpr std::int64_t kScale[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                                  10000,      1000,      100,      10,      1};
        std::int64_t nanos = 0;
        // Up to seven digits and the byte after them in one word (a log's
        // milliseconds), else digit by digit.
        const std::uint64_t w = end - p >= 8 ? byte_words::load(p) : 0;
        const unsigned digits = byte_words::leading_digits(w);
        if (digits >= 1 && digits <= 7) {
            nanos = static_cast<std::int64_t>(byte_words::value_of_digits(w, digits));
            p += digits;
        } else {
            for (; p != end && is_digit(*p) && p - digits_start < 9; ++p)
                nanos = nanos * 10 + (*p - '0');
        }
        const std::size_t kept = static_cast<std::size_t>(p - digits_start);
        while (p != end && is_digit(*p)) ++p;
        if (p == digits_start) return false;
        fraction = static_cast<double>(nanos * kScale[kept]) / 1e9;
    }
    if (p != end && *p == 'Z') ++p;
    out = TimeOfDay{seconds, fraction, p};
    return true;
}

}  // namespace

std::optional<double> parse_utc_time(std::string_view s) {
    UtcTimeReader reader;
    double seconds;
    if (!reader.parse(s, seconds)) return std::nullopt;
    return seconds;
}

bool UtcTimeReader::parse(std::string_view text, double& seconds) {
    const char* const end = text.data() + text.size();
    const char* const stop = read(text.data(), end, seconds);
    return stop != nullptr && stop == end;
}

const char* UtcTimeReader::read(const char* s, const char* end, double& seconds) {
    // "YYYY-MM-DDTHH:MM:SS": 19 bytes, the separators in their places.
    if (end - s < 19) return nullptr;
    if (!known_ || std::memcmp(s, day_, kDayBytes) != 0) {
        const auto day = day_start(std::string_view(s, 19));
        if (!day) return nullptr;
        std::memcpy(day_, s, kDayBytes);
        day_seconds_ = *day;
        known_ = true;
    }
    TimeOfDay time;
    if (!time_of_day(s, end, time)) return nullptr;
    seconds = static_cast<double>(day_seconds_ + time.seconds) + time.fraction;
    return time.stop;
}

std::string format_utc_time(double t) {
    // Years 0000 to 9999 only, the range parse_utc_time reads.
    if (!(t > -62167219200.0 && t < 253402300800.0)) return "";
    const std::int64_t millis = static_cast<std::int64_t>(std::llround(t * 1000.0));
    std::int64_t secs = millis / 1000;
    int ms = static_cast<int>(millis % 1000);
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60), ms);
    return buf;
}

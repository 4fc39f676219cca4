#include "framereader.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

using std::string_view;
constexpr std::size_t npos = string_view::npos;

// ---------------------------------------------------------------------------------------
// Byte classes. Fixed to the "C" locale and indexed by the unsigned byte value, so the
// result does not depend on whether char is signed.

enum : std::uint8_t {
    kBlank = 1 << 0,       // white space: " \t\n\v\f\r"
    kWord = 1 << 1,        // A-Z a-z 0-9 _
    kValue = 1 << 2,       // a bare value: A-Z a-z 0-9 _ . -
    kDigit = 1 << 3,       // 0-9
    kUpperDigit = 1 << 4,  // A-Z 0-9, the bytes of a serial
    kUpper = 1 << 5,       // A-Z
};

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        const bool upper = b >= 'A' && b <= 'Z';
        const bool lower = b >= 'a' && b <= 'z';
        const bool digit = b >= '0' && b <= '9';
        std::uint8_t c = 0;
        if (b == ' ' || (b >= '\t' && b <= '\r')) c |= kBlank;
        if (upper || lower || digit || b == '_') c |= kWord | kValue;
        if (b == '.' || b == '-') c |= kValue;
        if (digit) c |= kDigit | kUpperDigit;
        if (upper) c |= kUpper | kUpperDigit;
        classes[static_cast<std::size_t>(b)] = c;
    }
    return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

inline bool is(char c, std::uint8_t cls) {
    return (kByteClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

// First position at or after i whose byte is not of class cls.
inline std::size_t skipClass(string_view s, std::size_t i, std::uint8_t cls) {
    while (i < s.size() && is(s[i], cls)) ++i;
    return i;
}

inline std::size_t skipBlanks(string_view s, std::size_t i) {
    return skipClass(s, i, kBlank);
}

// Leftmost occurrence of needle at or after from, or npos. Looks for the first byte with
// memchr, which is fastest while that byte is rare, and hands over to memmem, which stays
// linear, once the first byte turns up more often than about once in 64 bytes.
std::size_t findText(string_view s, string_view needle, std::size_t from) {
    if (from > s.size()) return npos;
    if (needle.empty()) return from;
    const char* const begin = s.data() + from;
    const char* const end = s.data() + s.size();
    const char* p = begin;
    for (std::size_t misses = 0; static_cast<std::size_t>(end - p) >= needle.size(); ++misses) {
        if (misses > 16 + static_cast<std::size_t>(p - begin) / 64) {
            const void* hit =
                ::memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
            if (hit == nullptr) return npos;
            return static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        }
        const auto* first = static_cast<const char*>(
            std::memchr(p, needle[0], static_cast<std::size_t>(end - p) - needle.size() + 1));
        if (first == nullptr) return npos;
        if (std::memcmp(first + 1, needle.data() + 1, needle.size() - 1) == 0) {
            return static_cast<std::size_t>(first - s.data());
        }
        p = first + 1;
    }
    return npos;
}

bool startsWith(string_view s, string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool contains(string_view s, string_view part) {
    return findText(s, part, 0) != npos;
}

// A number as decoders print it: -?[0-9]+(\.[0-9]+)? starting at i. A point not followed
// by a digit ends the number before the point. Returns the end, or npos.
std::size_t numberEnd(string_view s, std::size_t i) {
    std::size_t j = i;
    if (j < s.size() && s[j] == '-') ++j;
    const std::size_t digits = j;
    j = skipClass(s, j, kDigit);
    if (j == digits) return npos;
    if (j + 1 < s.size() && s[j] == '.' && is(s[j + 1], kDigit)) j = skipClass(s, j + 2, kDigit);
    return j;
}

double toDouble(string_view number) {
    return std::stod(std::string(number));
}

// Cut toward zero; beyond the 32-bit range the nearest limit.
std::int32_t truncateToInt32(double v) {
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// ---------------------------------------------------------------------------------------
// Keyed values.

enum class ValueKind { Text, Number };

struct Span {
    std::size_t pos = 0;
    std::size_t len = 0;
};

// Skips white space and remembers the last run it crossed, so that a search which tries
// many key positions in front of one long run of blanks stays linear.
class BlankSkipper {
  public:
    explicit BlankSkipper(string_view s) : s_(s) {}
    std::size_t operator()(std::size_t i) {
        if (i < from_ || i > to_) {
            from_ = i;
            to_ = skipBlanks(s_, i);
        }
        return to_;
    }

  private:
    string_view s_;
    std::size_t from_ = 1;  // [from_, to_) is blank and to_ is not; empty at the start
    std::size_t to_ = 0;
};

// The value after the separator that ends at i: optional blanks, then a number, or for
// text a value in double quotes (quoted key) or a run of letters, digits, "_", "." and
// "-" (bare key).
std::optional<Span> valueAfterSeparator(string_view s, std::size_t i, bool quoted_key,
                                        ValueKind kind, BlankSkipper& skip) {
    i = skip(i);
    if (kind == ValueKind::Number) {
        const std::size_t end = numberEnd(s, i);
        if (end == npos) return std::nullopt;
        return Span{i, end - i};
    }
    if (quoted_key) {
        if (i == s.size() || s[i] != '"') return std::nullopt;
        const std::size_t close = s.find('"', i + 1);
        if (close == npos) return std::nullopt;
        return Span{i + 1, close - i - 1};
    }
    const std::size_t end = skipClass(s, i, kValue);
    if (end == i) return std::nullopt;
    return Span{i, end - i};
}

// The value after a key that ends at i (after its closing quote when the key is quoted):
// optional blanks, ":" or "=", and the value.
std::optional<Span> valueAfterKey(string_view s, std::size_t i, bool quoted_key, ValueKind kind,
                                  BlankSkipper& skip) {
    i = skip(i);
    if (i == s.size() || (s[i] != ':' && s[i] != '=')) return std::nullopt;
    return valueAfterSeparator(s, i + 1, quoted_key, kind, skip);
}

// The value of one key: the leftmost "key" with a value, else the leftmost bare key with a
// value. A bare key stands at the line start or after a byte that is not a word character.
std::optional<Span> findValue(string_view s, string_view key, ValueKind kind) {
    BlankSkipper skip(s);
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.append(1, '"').append(key).append(1, '"');
    for (std::size_t at = findText(s, quoted, 0); at != npos; at = findText(s, quoted, at + 1)) {
        if (const auto v = valueAfterKey(s, at + quoted.size(), true, kind, skip)) return v;
    }
    for (std::size_t at = findText(s, key, 0); at != npos; at = findText(s, key, at + 1)) {
        if (at > 0 && is(s[at - 1], kWord)) continue;
        if (const auto v = valueAfterKey(s, at + key.size(), false, kind, skip)) return v;
    }
    return std::nullopt;
}

// The keys parseLine reads, in the order it reads them.
enum Key : int {
    kId,
    kSerial,
    kSer,
    kType,
    kSubtype,
    kDatetime,
    kLat,
    kLon,
    kLong,
    kAlt,
    kSpd,
    kSpeed,
    kVelH,
    kDir,
    kHeading,
    kClb,
    kVelV,
    kTemperature,
    kTemp,
    kHumidity,
    kHum,
    kRhLower,
    kRhUpper,
    kPressure,
    kPress,
    kBatt,
    kVoltage,
    kUb,
    kBurstkilltimer,
    kBurstkill,
    kBurstkillUnderscoreTimer,
    kKilltimer,
    kKillUnderscoreTimer,
    kXdata,
    kXdata1,
    kXdata2,
    kXdata3,
    kSats,
    kSat,
    kFrame,
    kFreq,
    kTxFrequency,
    kKeyCount
};

struct KeyName {
    string_view name;
    ValueKind kind;
};

constexpr ValueKind kText = ValueKind::Text;
constexpr ValueKind kNum = ValueKind::Number;

constexpr std::array<KeyName, kKeyCount> kKeys = {{
    {"id", kText},
    {"serial", kText},
    {"ser", kText},
    {"type", kText},
    {"subtype", kText},
    {"datetime", kText},
    {"lat", kNum},
    {"lon", kNum},
    {"long", kNum},
    {"alt", kNum},
    {"spd", kNum},
    {"speed", kNum},
    {"vel_h", kNum},
    {"dir", kNum},
    {"heading", kNum},
    {"clb", kNum},
    {"vel_v", kNum},
    {"temperature", kNum},
    {"temp", kNum},
    {"humidity", kNum},
    {"hum", kNum},
    {"rh", kNum},
    {"RH", kNum},
    {"pressure", kNum},
    {"press", kNum},
    {"batt", kNum},
    {"voltage", kNum},
    {"ub", kNum},
    {"burstkilltimer", kNum},
    {"burstkill", kNum},
    {"burstkill_timer", kNum},
    {"killtimer", kNum},
    {"kill_timer", kNum},
    {"xdata", kText},
    {"xdata1", kText},
    {"xdata2", kText},
    {"xdata3", kText},
    {"sats", kNum},
    {"sat", kNum},
    {"frame", kNum},
    {"freq", kNum},
    {"tx_frequency", kNum},
}};

constexpr std::size_t kLongestKey = 15;

// The keys grouped by length, so a word is compared with a handful of keys at most.
struct KeysByLength {
    std::array<std::array<std::int8_t, kKeyCount>, kLongestKey + 1> keys{};
    std::array<std::uint8_t, kLongestKey + 1> count{};
};

constexpr KeysByLength makeKeysByLength() {
    KeysByLength t{};
    for (int k = 0; k < kKeyCount; ++k) {
        const std::size_t len = kKeys[static_cast<std::size_t>(k)].name.size();
        t.keys[len][t.count[len]++] = static_cast<std::int8_t>(k);
    }
    return t;
}

constexpr KeysByLength kKeysByLength = makeKeysByLength();

int keyIndex(string_view word) {
    if (word.size() > kLongestKey) return -1;
    for (std::size_t i = 0; i < kKeysByLength.count[word.size()]; ++i) {
        const int k = kKeysByLength.keys[word.size()][i];
        const string_view name = kKeys[static_cast<std::size_t>(k)].name;
        // Length, first and last byte already tell the keys apart; the rest confirms.
        if (name.front() != word.front() || name.back() != word.back()) continue;
        std::size_t j = 1;
        while (j < word.size() && name[j] == word[j]) ++j;
        if (j >= word.size()) return k;
    }
    return -1;
}

// A word that looks like a serial: a capital letter followed by capital letters and
// digits, 6 to 11 bytes long, or 12 bytes long when it begins with "ME".
bool isSerialWord(string_view w) {
    const bool long_enough =
        w.size() >= 6 && (w.size() <= 11 || (w.size() == 12 && w[0] == 'M' && w[1] == 'E'));
    return long_enough && is(w[0], kUpper) && skipClass(w, 1, kUpperDigit) == w.size();
}

// The values of all the parser's keys in one line, each as findValue would find it,
// found in one pass over the separators. A key with a value is a whole word (a maximal run
// of word characters) followed by optional blanks and the separator, or such a word in
// double quotes; so each ":" or "=" names at most one candidate, found by looking back
// from it, and the separators come in the order of their keys.
class KeyValues {
  public:
    explicit KeyValues(string_view s) : s_(s) {
        BlankSkipper skip(s);
        for (std::size_t sep = 0; sep < s.size(); ++sep) {
            if (s[sep] != ':' && s[sep] != '=') continue;
            std::size_t end = sep;
            while (end > 0 && is(s[end - 1], kBlank)) --end;
            const bool quoted = end > 0 && s[end - 1] == '"';
            if (quoted) --end;
            std::size_t start = end;
            while (start > 0 && is(s[start - 1], kWord)) --start;
            if (start == end || (quoted && (start == 0 || s[start - 1] != '"'))) continue;
            const int k = keyIndex(s.substr(start, end - start));
            if (k < 0) continue;
            auto& found =
                quoted ? quoted_[static_cast<std::size_t>(k)] : bare_[static_cast<std::size_t>(k)];
            if (found) continue;  // an earlier match wins
            found = valueAfterSeparator(s, sep + 1, quoted, kKeys[static_cast<std::size_t>(k)].kind,
                                        skip);
        }
    }

    // The value of a key: its quoted form wherever it stands, else its bare form.
    std::optional<string_view> operator[](Key k) const {
        const auto& v = quoted_[k] ? quoted_[k] : bare_[k];
        if (!v) return std::nullopt;
        return s_.substr(v->pos, v->len);
    }

  private:
    string_view s_;
    std::array<std::optional<Span>, kKeyCount> quoted_{};
    std::array<std::optional<Span>, kKeyCount> bare_{};
};

// The leftmost word that looks like a serial. Such a word holds at least six bytes of
// A-Z and 0-9 in a row, so probing every sixth byte meets each one; only a probe on such
// a byte leads to a look at the word around it.
std::optional<string_view> findSerialWord(string_view s) {
    constexpr std::size_t kStride = 6;
    std::size_t probe = kStride - 1;
    while (probe < s.size()) {
        if (!is(s[probe], kUpperDigit)) {
            probe += kStride;
            continue;
        }
        // Back over at most a serial's length; a longer run, or one with a lower-case
        // letter or "_", is no serial.
        std::size_t start = probe;
        while (start > 0 && probe - start < 12 && is(s[start - 1], kUpperDigit)) --start;
        const bool word_starts = start == 0 || !is(s[start - 1], kWord);
        const std::size_t end = skipClass(s, probe + 1, kWord);
        if (word_starts && isSerialWord(s.substr(start, end - start))) {
            return s.substr(start, end - start);
        }
        probe = end + kStride;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Header line and position text.

struct HeaderLine {
    string_view frame;
    string_view serial;
};

// "[frame] (serial)" at the line start: optional blanks, "[", optional blanks, digits,
// "]" right after them, optional blanks, "(", a run of letters, digits, "_", "." and "-",
// ")". Anything may follow.
std::optional<HeaderLine> matchHeaderLine(string_view s) {
    std::size_t i = skipBlanks(s, 0);
    if (i == s.size() || s[i] != '[') return std::nullopt;
    const std::size_t digits = skipBlanks(s, i + 1);
    i = skipClass(s, digits, kDigit);
    if (i == digits || i == s.size() || s[i] != ']') return std::nullopt;
    const string_view frame = s.substr(digits, i - digits);
    i = skipBlanks(s, i + 1);
    if (i == s.size() || s[i] != '(') return std::nullopt;
    const std::size_t serial = i + 1;
    i = skipClass(s, serial, kValue);
    if (i == serial || i == s.size() || s[i] != ')') return std::nullopt;
    return HeaderLine{frame, s.substr(serial, i - serial)};
}

// At i: label, optional blanks and a number. Returns the end of the number, or npos.
std::size_t labelledNumber(string_view s, std::size_t i, string_view label, string_view& number) {
    if (s.substr(i, label.size()) != label) return npos;
    const std::size_t from = skipBlanks(s, i + label.size());
    const std::size_t end = numberEnd(s, from);
    if (end != npos) number = s.substr(from, end - from);
    return end;
}

// At i: at least one blank, then labelledNumber.
std::size_t spacedLabelledNumber(string_view s, std::size_t i, string_view label,
                                 string_view& number) {
    const std::size_t j = skipBlanks(s, i);
    if (j == i) return npos;
    return labelledNumber(s, j, label, number);
}

struct PositionText {
    string_view lat, lon, alt;
    std::optional<string_view> vel_h, heading, vel_v;
};

// The leftmost "lat: N lon: N alt: N", optionally followed by "vH: N", "D: N" and "vV: N"
// in this order (each may be missing); blanks separate the parts.
std::optional<PositionText> findPositionText(string_view s) {
    for (std::size_t at = findText(s, "lat:", 0); at != npos; at = findText(s, "lat:", at + 1)) {
        PositionText p;
        std::size_t i = labelledNumber(s, at, "lat:", p.lat);
        if (i != npos) i = spacedLabelledNumber(s, i, "lon:", p.lon);
        if (i != npos) i = spacedLabelledNumber(s, i, "alt:", p.alt);
        if (i == npos) continue;
        string_view v;
        std::size_t j = spacedLabelledNumber(s, i, "vH:", v);
        if (j != npos) {
            p.vel_h = v;
            i = j;
        }
        j = spacedLabelledNumber(s, i, "D:", v);
        if (j != npos) {
            p.heading = v;
            i = j;
        }
        j = spacedLabelledNumber(s, i, "vV:", v);
        if (j != npos) p.vel_v = v;
        return p;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Upload forms of type and serial.

// Every byte through toupper; a long text goes through a table of its 256 results.
std::string upperCopy(std::string s) {
    if (s.size() <= 256) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    std::array<char, 256> upper{};
    for (int b = 0; b < 256; ++b)
        upper[static_cast<std::size_t>(b)] = static_cast<char>(std::toupper(b));
    for (char& c : s) c = upper[static_cast<unsigned char>(c)];
    return s;
}

// Whether upperCopy(s) begins with prefix, upper-casing only the bytes compared.
bool startsWithUpper(const std::string& s, string_view prefix) {
    return startsWith(upperCopy(s.substr(0, prefix.size())), prefix);
}

// "prefix:subtype" becomes "subtype"; a type without a colon, or whose first colon ends
// it, stays as it is.
std::string normalizeSubtypeForUpload(std::string s) {
    const std::size_t colon = s.find(':');
    if (colon != std::string::npos && colon + 1 < s.size()) return s.substr(colon + 1);
    return s;
}

// "DFM-<number>" (any case) becomes "D<number>".
std::string normalizeSerialForUpload(std::string serial, const std::string& /*type*/) {
    if (startsWithUpper(serial, "DFM-")) return "D" + serial.substr(4);
    return serial;
}

// The three digit groups of a serial that is exactly ddd-d+-d+.
std::optional<std::array<std::string, 3>> meteomodemGroups(string_view s) {
    if (s.size() < 7 || skipClass(s, 0, kDigit) != 3 || s[3] != '-') return std::nullopt;
    const std::size_t second_end = skipClass(s, 4, kDigit);
    if (second_end == 4 || second_end == s.size() || s[second_end] != '-') return std::nullopt;
    const std::size_t third = second_end + 1;
    if (third == s.size() || skipClass(s, third, kDigit) != s.size()) return std::nullopt;
    return std::array<std::string, 3>{std::string(s.substr(0, 3)),
                                      std::string(s.substr(4, second_end - 4)),
                                      std::string(s.substr(third))};
}

// Meteomodem serials in the dxlAPRS form: M10 "ddd-b-c" becomes "ME" and seven hex digits,
// M20 "ddd-x-c" becomes "MEC", the first digit and the last five digits of c.
std::string normalizeMeteomodemSerialForDxlAprs(const std::string& serial,
                                                const std::string& type) {
    if (startsWithUpper(serial, "ME")) return upperCopy(serial);
    const std::string t = upperCopy(type);
    const auto groups = meteomodemGroups(serial);
    if (groups && contains(t, "M10")) {
        const int a = std::stoi((*groups)[0]);
        const int b = std::stoi((*groups)[1]);
        const int c = std::stoi((*groups)[2]);
        const int h = a / 100;
        if ((h | b) <= 15) {
            // Combined by OR: c mod 10000 may reach into the bits of b.
            const unsigned v = (static_cast<unsigned>(h) << 24) | (0x12u << 16) |
                               (static_cast<unsigned>(b) << 12) | static_cast<unsigned>(c % 10000);
            char out[32];
            std::snprintf(out, sizeof out, "ME%07X", v);
            return out;
        }
    }
    if (groups && contains(t, "M20")) {
        const int a = std::stoi((*groups)[0]);
        const unsigned long c = std::stoul((*groups)[2]);
        const int h = a / 100;
        if (h <= 9) {
            char out[48];
            std::snprintf(out, sizeof out, "MEC%d%05lu", h, c % 100000);
            return out;
        }
    }
    return serial;
}

// "HHMMSS" to seconds since midnight (a leap second 60 is accepted), or -1.
std::int32_t secondsOfDayFromHhmmss(const std::string& s) {
    if (s.size() != 6) return -1;
    for (const char c : s) {
        if (!is(c, kDigit)) return -1;
    }
    const auto two = [&s](std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
    const int hh = two(0), mm = two(2), ss = two(4);
    if (hh > 23 || mm > 59 || ss > 60) return -1;
    return hh * 3600 + mm * 60 + ss;
}

// HHMMSS from an ISO 8601 date-time (taken as it stands) or from a leading valid
// "HH:MM:SS"; otherwise empty.
std::string timeOfDayFromDatetime(const std::string& d) {
    if (d.size() >= 19 && d[10] == 'T' && d[13] == ':' && d[16] == ':') {
        return d.substr(11, 2) + d.substr(14, 2) + d.substr(17, 2);
    }
    if (d.size() >= 8 && d[2] == ':' && d[5] == ':') {
        std::string hhmmss = d.substr(0, 2) + d.substr(3, 2) + d.substr(6, 2);
        if (secondsOfDayFromHhmmss(hhmmss) >= 0) return hhmmss;
    }
    return {};
}

// Type and serial in the form used for upload.
void applyUploadForm(TelemetryFrame& f) {
    if (f.type.empty()) f.type = "RS41";
    f.type = normalizeSubtypeForUpload(f.type);
    const std::string t = upperCopy(f.type);
    if (contains(t, "IMET") || startsWithUpper(f.serial, "IMET")) {
        // An iMet sonde is named from its time of day minus its frame counter.
        f.type = "IMET";
        const std::int32_t seconds = secondsOfDayFromHhmmss(f.time_hhmmss);
        if (f.frame >= 0 && seconds >= 0) {
            const std::int64_t d = static_cast<std::int64_t>(seconds) - f.frame;
            const std::int64_t day = ((d % 86400) + 86400) % 86400;
            f.serial = "IMET" + std::to_string(day + 10000);
        }
    } else if (contains(t, "M10") || contains(t, "M20")) {
        f.serial = normalizeMeteomodemSerialForDxlAprs(f.serial, f.type);
    } else {
        f.serial = normalizeSerialForUpload(f.serial, f.type);
    }
}

}  // namespace

std::optional<std::string> FrameReader::extractString(const std::string& line,
                                                      const std::string& key) {
    const auto v = findValue(line, key, ValueKind::Text);
    if (!v) return std::nullopt;
    return line.substr(v->pos, v->len);
}

std::optional<double> FrameReader::extractNumber(const std::string& line, const std::string& key) {
    const auto v = findValue(line, key, ValueKind::Number);
    if (!v) return std::nullopt;
    return toDouble(string_view(line).substr(v->pos, v->len));
}

std::optional<TelemetryFrame> FrameReader::parseLine(const std::string& line, double source_value,
                                                     const std::string& source_label) {
    const string_view s(line);

    if (const auto header = matchHeaderLine(s)) {
        const std::int32_t frame = std::stoi(std::string(header->frame));  // may throw
        header_frame = frame;
        header_serial = std::string(header->serial);
        header_type = "RS41";
        return std::nullopt;
    }

    TelemetryFrame f;
    f.source_label = source_label;
    f.source_value = source_value;
    f.raw_line = line;
    f.received_at = static_cast<std::int64_t>(std::time(nullptr));

    const KeyValues keys(s);
    const auto text = [&keys](Key k, std::string& member) {
        const auto v = keys[k];
        if (v) member = std::string(*v);
        return v.has_value();
    };
    const auto number = [&keys](Key k, double& member) {
        const auto v = keys[k];
        if (v) member = toDouble(*v);
        return v.has_value();
    };
    const auto integer = [&keys](Key k, std::int32_t& member) {
        if (const auto v = keys[k]) member = truncateToInt32(toDouble(*v));
    };

    // Identity: "serial" (or "ser") before "id", "subtype" before "type". A value that
    // was found empty still counts.
    const auto id = keys[kId];
    auto serial = keys[kSerial];
    if (!serial) serial = keys[kSer];
    const auto type = keys[kType];
    const auto subtype = keys[kSubtype];
    if (id) f.serial = std::string(*id);
    if (serial) f.serial = std::string(*serial);
    if (type) f.type = normalizeSubtypeForUpload(std::string(*type));
    if (subtype) f.type = normalizeSubtypeForUpload(std::string(*subtype));

    if (text(kDatetime, f.datetime)) f.time_hhmmss = timeOfDayFromDatetime(f.datetime);

    // Within an alias list the last alias with a value wins.
    number(kLat, f.lat);
    if (!number(kLon, f.lon)) number(kLong, f.lon);
    number(kAlt, f.alt);
    for (const Key k : {kSpd, kSpeed, kVelH}) number(k, f.vel_h);
    for (const Key k : {kDir, kHeading}) number(k, f.heading);
    for (const Key k : {kClb, kVelV}) number(k, f.vel_v);
    for (const Key k : {kTemperature, kTemp}) number(k, f.temperature);
    for (const Key k : {kHumidity, kHum, kRhLower, kRhUpper}) number(k, f.humidity);
    for (const Key k : {kPressure, kPress}) number(k, f.pressure);
    for (const Key k : {kBatt, kVoltage, kUb}) number(k, f.battery);
    for (const Key k : {kBurstkilltimer, kBurstkill, kBurstkillUnderscoreTimer}) {
        number(k, f.burst_kill_timer);
    }
    for (const Key k : {kKilltimer, kKillUnderscoreTimer}) number(k, f.kill_timer);
    text(kXdata, f.xdata);
    text(kXdata1, f.xdata1);
    text(kXdata2, f.xdata2);
    text(kXdata3, f.xdata3);
    for (const Key k : {kSats, kSat}) integer(k, f.sats);
    integer(kFrame, f.frame);
    for (const Key k : {kFreq, kTxFrequency}) {
        double v = 0;
        if (number(k, v)) f.freq_mhz = v > 1000 ? v / 1000 : v;  // kHz to MHz
    }

    // Position text fills a position the keys left incomplete, with the remembered header.
    if (std::isnan(f.lat) || std::isnan(f.lon) || std::isnan(f.alt)) {
        if (const auto p = findPositionText(s)) {
            f.lat = toDouble(p->lat);
            f.lon = toDouble(p->lon);
            f.alt = toDouble(p->alt);
            if (p->vel_h) f.vel_h = toDouble(*p->vel_h);
            if (p->heading) f.heading = toDouble(*p->heading);
            if (p->vel_v) f.vel_v = toDouble(*p->vel_v);
            if (!header_serial.empty()) f.serial = header_serial;
            f.type = header_type.empty() ? "RS41" : header_type;
            f.frame = header_frame;
        }
    }

    if (f.serial.empty()) {
        if (const auto word = findSerialWord(s)) f.serial = std::string(*word);
    }
    if (f.type.empty()) {
        static constexpr std::pair<string_view, string_view> kTypeWords[] = {
            {"RS41", "RS41"}, {"DFM", "DFM"},   {"M10", "M10"},
            {"M20", "M20"},   {"iMet", "IMET"}, {"IMET", "IMET"},
        };
        for (const auto& [word, type_name] : kTypeWords) {
            if (contains(s, word)) {
                f.type = std::string(type_name);
                break;
            }
        }
    }

    if (f.serial.empty() || std::isnan(f.lat) || std::isnan(f.lon) || std::isnan(f.alt)) {
        return std::nullopt;
    }
    applyUploadForm(f);
    return f;
}

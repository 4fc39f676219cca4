/*
 * Builds pseudo-random telemetry lines and lookup keys for comparing parsers, and repeats them for
 * the same seed in the same build. line() sets a noise level for the whole line, then picks a
 * builder: JSON-like, key and value, header, position text, raw bytes, loose tokens, or a mutated
 * line of the first four kinds. The structured builders join keys, separators and values from
 * small helpers, and odd() decides by the noise level where they leave the usual form. All draws
 * advance one state, so the order of calls shapes the sequence. A fixed list of lines stands apart
 * from this.
 */
#include "line_generator.h"

#include <algorithm>
#include <cctype>

namespace {

const std::vector<std::string> kNumberKeys = {
    "lat",
    "lon",
    "long",
    "alt",
    "spd",
    "speed",
    "vel_h",
    "dir",
    "heading",
    "clb",
    "vel_v",
    "temperature",
    "temp",
    "humidity",
    "hum",
    "rh",
    "RH",
    "pressure",
    "press",
    "batt",
    "voltage",
    "ub",
    "burstkilltimer",
    "burstkill",
    "burstkill_timer",
    "killtimer",
    "kill_timer",
    "sats",
    "sat",
    "frame",
    "freq",
    "tx_frequency",
};

// Membership here also decides in valueFor whether a key usually gets text; other keys get a
// number, near misses such as datetime_utc included.
const std::vector<std::string> kTextKeys = {
    "id", "serial", "ser", "type", "subtype", "datetime", "xdata", "xdata1", "xdata2", "xdata3",
};

// Keys that contain, or are contained in, a key the parser reads.
const std::vector<std::string> kNearMissKeys = {
    "gps_lat",    "flat",    "LAT",      "Lat",          "lat_",    "latitude",  "my_lat",
    "x-lat",      "Type",    "subtype2", "ids",          "serials", "serial_no", "long_",
    "alt2",       "xdata4",  "xdata0",   "temperatures", "RHx",     "rh2",       "vel",
    "freq_",      "tx_freq", "frame_no", "datetime_utc", "date",    "time",      "heading2",
    "burstkill_", "kill",    "ubx",      "satellites",   "bt",      "rssi",      "snr",
};

const std::vector<std::string> kTypeWords = {"RS41", "DFM",  "M10", "M20", "iMet", "IMET",
                                             "imet", "rs41", "M1",  "DF",  "RS4"};

// Some pieces open something that they do not close, such as a lone quote or the type key with the
// start of its value. The bytes 0xA0 and 0x85 act as blanks in some character sets but not in
// ASCII.
const std::vector<std::string> kTokens = {
    "\"",       ":",       "=",        " ",           "\t",
    "{",        "}",       ",",        "-",           ".",
    "0",        "7",       "42",       "-3.5",        "1e5",
    "\\",       "\\\"",    "[",        "]",           "(",
    ")",        "_",       "\xC3\xA9", "\xA0",        "\x85",
    "\r",       "\n",      "\v",       "\f",          "\"lat\"",
    "lat:",     "lon:",    "alt:",     "vH:",         "D:",
    "vV:",      "\"id\":", "id=",      "type:",       "\"type\": \"",
    "S1234567", "ME12345", "DFM-",     "M10",         "iMet",
    "RS41",     "T",       "12:34:56", "2024-05-01T", "999999999999",
    "0.",
};

}  // namespace

LineGenerator::LineGenerator(std::uint64_t seed, Mix mix) : state_(seed), mix_(mix) {}

std::uint64_t LineGenerator::next() {  // splitmix64
    // The step is odd, so the state passes through all 64-bit values before it repeats. Unsigned
    // overflow wraps, and the arithmetic relies on that.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::size_t LineGenerator::below(std::size_t n) {
    // The result runs from 0 to n - 1. Zero is answered without a draw, since a remainder by zero
    // is undefined.
    return n == 0 ? 0 : next() % n;
}

bool LineGenerator::percent(unsigned p) {
    return below(100) < p;
}

bool LineGenerator::odd() {
    return percent(noise_);
}

std::string LineGenerator::blanks() {
    static const std::vector<std::string> kBlanks = {" ",  "  ", "\t", " \t ", "\v",
                                                     "\f", "\r", "\n", "\xA0", "\x85"};
    // In the usual case 70 percent give no blank and the rest one space. The odd list adds other
    // ASCII blanks and two bytes outside ASCII.
    if (!odd()) return percent(70) ? "" : " ";
    return pick(kBlanks);
}

std::string LineGenerator::separator() {
    // Two draws must agree, so at noise 2 a wrong separator comes in 0.4 percent of calls and at
    // noise 30 in 6 percent.
    if (odd() && percent(20)) return pick(std::vector<std::string>{"", ";", "::", "=>", " - "});
    return blanks() + (percent(85) ? ":" : "=") + blanks();
}

std::string LineGenerator::digits(std::size_t min, std::size_t max) {
    std::string s;
    // Both ends are included, and min must not exceed max, or the unsigned difference wraps.
    // digits(0, 4) may return an empty text, and leading zeros are possible.
    const std::size_t n = min + below(max - min + 1);
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
}

std::string LineGenerator::number() {
    if (!odd()) {
        std::string s = percent(25) ? "-" : "";
        s += digits(1, 6);
        if (percent(60)) s += "." + digits(1, 6);
        return s;
    }
    // Numbers beyond the range of a double are rare: one in a line spoils the whole line.
    if (percent(5)) {
        // The largest double has 309 digits, so 300 to 420 digits fall on both sides of the limit.
        // Likewise 300 to 399 zeros after the point straddle the smallest positive double, near
        // 4.9e-324.
        if (percent(50)) return (percent(50) ? "-" : "") + digits(300, 420);
        return "0." + std::string(300 + below(100), '0') + digits(1, 3);  // near or below
    }
    // Cases 0 to 4 are special forms; 5 and 6 fall to the default, an ordinary number as above.
    switch (below(7)) {
        case 0:
            return digits(1, 3) + "e" + (percent(50) ? "-" : "") + digits(1, 3);
        case 1:
            return pick(std::vector<std::string>{"+5", ".5", "-.5", "12.", "-", "--5", "1.2.3",
                                                 "0x1F", "nan", "inf", "-0", "0.0", "1,5"});
        case 2:
            // Values close to limits in the parser's rules: 1000 for the kilohertz reading, the
            // ends of a 32-bit integer, 86400 seconds in a day, and 15 and 16 around the largest
            // middle group of an M10 serial.
            return pick(std::vector<std::string>{"1000", "1000.0", "1000.01", "999.99",
                                                 "2147483647", "2147483648", "-2147483648",
                                                 "-2147483649", "86400", "15", "16"});
        case 3:
            // More digits than a double can hold, so both parsers must round alike.
            return digits(1, 1) + "." + digits(15, 25);
        case 4:
            return digits(9, 12);
        default: {
            std::string s = percent(25) ? "-" : "";
            s += digits(1, 6);
            if (percent(60)) s += "." + digits(1, 6);
            return s;
        }
    }
}

// Returns the inside of a quoted value, possibly empty; the caller adds the quotes. A quote can
// occur in it, through case 0, a token or the printable range. As the parser knows no escapes, the
// value ends there and the rest spills into the line.
std::string LineGenerator::quotedText() {
    std::string s;
    const std::size_t n = below(12);
    for (std::size_t i = 0; i < n; ++i) {
        switch (below(10)) {
            case 0:
                s += "\\\"";
                break;
            case 1:
                s += "\\\\";
                break;
            case 2:
                s += "\xE2\x82\xAC";  // UTF-8 text passes through
                break;
            case 3:
                s += pick(kTokens);
                break;
            default:
                s += static_cast<char>(' ' + below(95));
        }
    }
    return s;
}

std::string LineGenerator::serial() {
    // Cases 11 to 15 take the default, so 5 of 16 serials are a letter from N to Z with seven
    // digits. The others aim at the rules for upload serials and at the serial search.
    switch (below(16)) {
        case 0:
            return "DFM-" + digits(6, 9);
        case 1:
            return "dfm-abc";
        case 2:
            // The middle group runs from 0 to 19, across the M10 limit of 15.
            return digits(3, 3) + "-" + std::to_string(below(20)) + "-" + digits(1, 6);
        case 3:
            return digits(2, 4) + "-" + digits(1, 2) + "-" + digits(1, 12);
        case 4:
            // Long groups reach past the integer ranges: up to 12 digits in the middle against 32
            // bits, up to 22 at the end against 64.
            return digits(3, 3) + "-" + digits(10, 12) + "-" + digits(1, 22);
        case 5:
            return (percent(50) ? "ME" : "me") + digits(4, 10);
        case 6:
            return (percent(50) ? "IMET-" : "iMet-") + digits(1, 5);
        case 7:
            // An empty serial differs from a missing one: the key is found, and the parser then
            // searches the line.
            return "";
        case 8:
            return "D" + digits(6, 10);
        case 9: {
            std::string s(1, static_cast<char>('A' + below(26)));
            // With the first letter this makes 4 to 14 characters, which covers the lengths where
            // the serial search changes its answer: five, eleven, twelve and thirteen.
            const std::size_t n = 3 + below(11);
            for (std::size_t i = 0; i < n; ++i) {
                s += percent(50) ? static_cast<char>('A' + below(26))
                                 : static_cast<char>('0' + below(10));
            }
            return s;
        }
        case 10:
            return quotedText();
        default:
            return std::string(1, static_cast<char>('N' + below(13))) + digits(7, 7);
    }
}

std::string LineGenerator::type() {
    switch (below(10)) {
        case 0:
            return "RS41:" + pick(std::vector<std::string>{"RS41-SGP", "", "RS41-SG", "x:y"});
        case 1:
            return pick(std::vector<std::string>{"M10-M20", "m10", "a:b:c", "RS41-SGP", ""});
        case 2:
            return quotedText();
        default:
            return pick(kTypeWords);
    }
}

std::string LineGenerator::datetime() {
    // Gives 0 to max - 1 as two digits. max may be at most 100, or the first character would pass
    // 9.
    const auto two = [this](std::size_t max) {
        const std::size_t v = below(max);
        return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
    };
    switch (below(8)) {
        case 0:
            return two(30) + ":" + two(70) + ":" + two(70);
        case 1:
            return "2024-05-01 " + two(24) + ":" + two(60) + ":" + two(61);
        case 2:
            // Pairs run up to 99 because the parser copies the time after a T without checking it.
            return "2024-05-01T" + two(100) + ":" + two(100) + ":" + two(100) + "Z";
        case 3:
            return pick(std::vector<std::string>{"", "1:2:3", "12:34", "ab:cd:ef",
                                                 "2024-05-01Tab:cd:efZ", "12:3a:56"});
        case 4:
            return two(24) + ":" + two(60) + ":" + two(61) + "." + digits(1, 3);
        default:
            // Three of eight calls end here. The seconds can be 60, since two(61) includes it.
            return "2024-05-0" + std::to_string(1 + below(9)) + "T" + two(24) + ":" + two(60) +
                   ":" + two(61) + "." + digits(3, 3) + "Z";
    }
}

std::string LineGenerator::anyKey() {
    const std::size_t r = below(100);
    if (r < 55) return pick(kNumberKeys);
    if (r < 80) return pick(kTextKeys);
    return pick(kNearMissKeys);
}

// A value in the form the key usually has, sometimes in another form.
std::string LineGenerator::valueFor(const std::string& key, bool json) {
    const bool text_key = std::find(kTextKeys.begin(), kTextKeys.end(), key) != kTextKeys.end();
    std::string text;
    if (key == "id" || key == "serial" || key == "ser") {
        text = serial();
    } else if (key == "type" || key == "subtype") {
        text = type();
    } else if (key == "datetime") {
        text = datetime();
    } else if (text_key) {
        text = quotedText();
    }
    // 0 stands for the usual form. An odd draw still has a 60 percent chance of it, so at noise 30
    // about 12 percent of the values take another form.
    const std::size_t form = odd() ? below(100) : 0;
    if (form < 60) {
        if (!text_key) return number();
        if (json) return "\"" + text + "\"";
        // Free text can only carry a run of letters, digits, "_", "." and "-".
        std::string run;
        for (char c : text) {
            // The cast matters: isalnum is undefined for negative values other than EOF, and
            // quotedText can yield bytes above 0x7F.
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') {
                run += c;
            }
        }
        // When nothing survives the filter, a serial takes its place. That one is not filtered, so
        // it can itself be empty or hold other characters.
        return run.empty() ? serial() : run;
    }
    if (form < 75) return "\"" + number() + "\"";
    if (form < 85) return pick(kTypeWords) + (percent(50) ? digits(0, 4) : "");
    return pick(std::vector<std::string>{"", "\"\"", "\"", "null", "true", "{\"lat\": 1}", "[1, 2]",
                                         "\"a\\\"b\""});
}

std::string LineGenerator::jsonLine() {
    // Members of one decoder style, in the order that decoder prints them, with some
    // keys left out and some foreign ones added.
    static const std::vector<std::vector<std::string>> kStyles = {
        {"frame", "id", "datetime", "lat", "lon", "alt", "vel_h", "heading", "vel_v", "sats", "bt",
         "batt", "temp", "humidity", "pressure", "type", "subtype", "freq", "xdata"},
        {"type", "frame", "ser", "datetime", "lat", "long", "alt", "speed", "dir", "clb", "sat",
         "temperature", "rh", "press", "voltage", "tx_frequency"},
        {"id",        "serial",     "type",           "lat",       "lon",
         "alt",       "spd",        "heading",        "vel_v",     "hum",
         "RH",        "ub",         "burstkilltimer", "burstkill", "burstkill_timer",
         "killtimer", "kill_timer", "xdata1",         "xdata2",    "xdata3"},
    };
    std::vector<std::string> keys;
    if (percent(85)) {
        for (const auto& k : pick(kStyles)) {
            if (!odd()) keys.push_back(k);
        }
    }
    const std::size_t extra = below(odd() ? 8 : 3);
    for (std::size_t i = 0; i < extra; ++i) {
        // The position may be the end, which also makes the first insertion into an empty list
        // valid. An extra key can repeat one of the style, before or after it, and so tests which
        // match wins.
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(below(keys.size() + 1)), anyKey());
    }
    std::string s = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) s += !odd() ? (percent(70) ? ", " : ",") : blanks();
        const bool quoted = !odd() || percent(50);
        s += quoted ? "\"" + keys[i] + "\"" : keys[i];
        // A key left bare still gets a value in JSON form, so bare keys with quoted values occur
        // too.
        s += separator() + valueFor(keys[i], true);
    }
    // Puts a type word and a serial under a key the parser does not read, where just its search
    // through the line can find them.
    if (percent(10)) s += ", \"note\": \"" + pick(kTypeWords) + " " + serial() + "\"";
    return s + (!odd() ? "}" : "");
}

std::string LineGenerator::keyValueLine() {
    static const std::vector<std::string> kDelimiters = {" ", "  ", ", ", "; ", "\t", " | ", ","};
    const std::string delimiter = pick(kDelimiters);
    std::string s;
    if (percent(30)) s += pick(kTypeWords) + " " + serial() + delimiter;
    std::vector<std::string> keys;
    if (percent(50)) keys = {"id", "lat", "lon", "alt"};
    const std::size_t extra = below(12);
    for (std::size_t i = 0; i < extra; ++i) {
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(below(keys.size() + 1)), anyKey());
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // An odd gap may be empty, which runs a value into the next key: 5 and lon become 5lon.
        if (i > 0) s += !odd() ? delimiter : blanks();
        s += keys[i] + separator() + valueFor(keys[i], false);
    }
    if (percent(20)) s += delimiter + serial();
    return s;
}

std::string LineGenerator::headerLine() {
    // Each bracket and parenthesis is left out by its own draw, so a header can be broken in one
    // place and whole elsewhere.
    std::string s = blanks() + (!odd() ? "[" : "") + blanks();
    switch (odd() ? below(10) : 9) {
        case 0:
            s += digits(10, 14);  // may not fit a 32-bit integer
            break;
        case 1:
            s += pick(std::vector<std::string>{"", "x", "-1", "1 2"});
            break;
        default:
            s += digits(1, 6);
    }
    s += odd() ? " ]" : "]";
    s += blanks() + (!odd() ? "(" : "") + serial() + (!odd() ? ")" : "");
    // A header followed by position text is still a header, so this tests that it gives no frame.
    if (percent(40)) s += " " + positionLine();
    return s;
}

std::string LineGenerator::positionLine() {
    std::string s;
    if (percent(25)) s += pick(kTypeWords) + " " + serial() + " ";
    // All of these except the point join with lat: into a longer word, so a lookup for lat misses
    // it and the position text comes into play. After the point, lat still begins a word.
    if (percent(60)) s += pick(std::vector<std::string>{"gps_", "x", "f", "_", "."});
    const auto part = [this](const char* label) {
        return std::string(label) + (!odd() ? " " : blanks()) + number();
    };
    const auto gap = [this]() {
        return !odd() ? std::string(" ") : pick(std::vector<std::string>{"", "\t", ", "});
    };
    s += part("lat:");
    if (!odd()) s += gap() + part("lon:");
    if (!odd()) s += gap() + part("alt:");
    std::vector<const char*> tail;
    for (const char* label : {"vH:", "D:", "vV:"}) {
        if (percent(70)) tail.push_back(label);
    }
    // The parser takes these labels in the order vH:, D:, vV:. Reversed, a D: that comes after vV:
    // is out of order and stays unread.
    if (odd()) std::reverse(tail.begin(), tail.end());
    for (const char* label : tail) s += gap() + part(label);
    if (percent(20)) s += " " + anyKey() + separator() + number();
    return s;
}

std::string LineGenerator::randomBytes() {
    std::string s(below(160), '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
}

std::string LineGenerator::tokenSoup() {
    std::string s;
    // The pieces are joined without separators, so neighbours can form keys, numbers or quoted
    // texts that no list contains.
    const std::size_t n = 1 + below(40);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = below(10);
        if (r < 6) {
            s += pick(kTokens);
        } else if (r < 8) {
            s += anyKey();
        } else if (r < 9) {
            s += number();
        } else {
            s += serial();
        }
    }
    return s;
}

std::string LineGenerator::mutate(std::string s) {
    const std::size_t n = 1 + below(4);
    for (std::size_t i = 0; i < n; ++i) {
        // The position may equal the length. insert, erase and substr accept that, but there is no
        // character to replace there, hence the test in case 0.
        const std::size_t at = below(s.size() + 1);
        switch (below(5)) {
            case 0:
                if (at < s.size()) s[at] = static_cast<char>(below(256));
                break;
            case 1:
                s.insert(at, pick(kTokens));
                break;
            case 2:
                s.erase(at, below(8));
                break;
            case 3:
                // Doubles up to 19 characters in place, which can repeat a key or a value. substr
                // stops at the end of the line by itself.
                s.insert(at, s.substr(at, below(20)));
                break;
            default:
                s.insert(at, std::string(1, static_cast<char>(below(256))));
        }
    }
    return s;
}

std::string LineGenerator::line() {
    std::string s;
    // The || binds tighter than the ?, so decoder lines have noise 2 and make no draw for it. This
    // must precede the builders, which read noise_ through odd().
    noise_ = mix_ == Mix::Decoders || percent(70) ? 2 : 30;
    const std::size_t r = below(100);
    if (mix_ == Mix::Decoders) {
        s = r < 60 ? jsonLine() : r < 80 ? keyValueLine() : r < 85 ? headerLine() : positionLine();
    } else if (r < 30) {
        s = jsonLine();
    } else if (r < 45) {
        s = keyValueLine();
    } else if (r < 52) {
        s = headerLine();
    } else if (r < 62) {
        s = positionLine();
    } else if (r < 68) {
        s = randomBytes();
    } else if (r < 78) {
        s = tokenSoup();
    } else {
        // The last 22 percent spoil a line of one of the first four kinds, each equally likely.
        const std::size_t base = below(4);
        s = mutate(base == 0   ? jsonLine()
                   : base == 1 ? keyValueLine()
                   : base == 2 ? headerLine()
                               : positionLine());
    }
    if (percent(5)) s += percent(50) ? "\n" : "\r\n";
    // Comes after the line end is added, so that nothing returned exceeds kMaxLine. The std::regex
    // reference recurses once per byte and cannot take very long lines.
    if (s.size() > kMaxLine) s.resize(kMaxLine);
    return s;
}

std::string LineGenerator::key(const std::string& line) {
    const std::size_t r = below(100);
    if (r < 1) return "";
    if (r < 70) return anyKey();
    // A whole word of the line, which then appears in it as a key might.
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto word = [&](std::size_t j) {
            // The ASCII ranges are spelled out, so neither the locale nor bytes above 0x7F add
            // word characters.
            const char c = line[j];
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_';
        };
        if (!word(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && word(i)) ++i;
        words.emplace_back(start, i - start);
    }
    if (words.empty()) return anyKey();
    const auto& [start, len] = pick(words);
    return line.substr(start, len);
}

// Order matters to a caller that feeds the list to one reader: the header with frame 1234 precedes
// the gps_lat lines that take their serial from it.
const std::vector<std::string>& LineGenerator::handWrittenLines() {
    static const std::vector<std::string> kLines = {
        R"({"type": "RS41"})",
        R"({"serial": ""})",
        R"({"x": "a\"b"})",
        "serial=ABC-123",
        R"(id=S2 {"id":"S1"})",
        R"(lat: 48.1 {"lat": 50})",
        "flat: 3 my_lat: 3 LAT: 3 lat 48.1 lat: +5 lat: .5 x-lat: 3",
        "lat=1e5 lon: 12. alt: 0",
        R"({"sats": 7, "id": "S1234567", "lat": 1, "lon": 2, "alt": 3})",
        "[ 1234] (S1234567) lat: 48.1 lon: 11.2 alt: 1000",
        "gps_lat: 48.1 lon: 11.2 alt: 1000 vH: 5.5",
        "lat: 48.1 lon: 11.2 alt: 1000",
        "[1234 ] (S1234567)",
        "gps_lat: 48.1 lon: 11.2 alt: 1000 vH: 5.5 D: 3 vV: -1",
        R"({"id": "A1", "serial": "B2", "ser": "C3", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "A1", "ser": "C3", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "S1", "type": "RS41", "subtype": "RS41-SGP", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "S1", "type": "RS41", "subtype": "", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "S1", "spd": 3, "vel_h": 4, "lat": 1, "long": 11.5, "alt": 3})",
        R"({"id": "S1", "lat": 1, "lon": 11.2, "long": 11.5})",
        R"({"lat": 1, "lon": 2, "alt": 3, "note": "S1234567 DFM M10"})",
        R"({"lat": 1, "lon": 2, "alt": 3, "note": "ABCDE iMet"})",
        R"({"id": "S1", "datetime": "2024-05-01T12:34:56.000Z", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "S1", "datetime": "25:00:00", "lat": 1, "lon": 2, "alt": 3})",
        "[99999999999] (S1234567)",
        R"({"id": "S1", "frame": 12.9, "sats": -3.7, "freq": 403500, "lat": 95, "lon": 2, "alt": -50})",
        R"({"id": "912-3-45678", "type": "M10", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "101-2-9999", "type": "M10", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "101-16-1", "type": "M10-M20", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "503-1-1234567", "type": "M20", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "S1", "type": "iMet", "frame": 30, "datetime": "12:00:30", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "IMET-1234", "type": "RS41", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "DFM-12345678", "type": "DFM", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "912-99999999999-1", "type": "M10", "lat": 1, "lon": 2, "alt": 3})",
        "",
    };
    return kLines;
}

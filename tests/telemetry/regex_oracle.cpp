/*
 * Reads one decoder line into a telemetry frame purely with std::regex. parseLine first lets a
 * header line update the reader's stored serial, type and frame number, then fills a frame through
 * keyed lookups, and tries the position pattern if a coordinate is still NaN. Each keyed lookup
 * tries a quoted-key pattern before a bare-key one, and search decides whether that pattern is
 * compiled afresh or taken from a per-thread cache. Missing serials and types are then guessed
 * from the raw text, and the serial is rewritten by type last. Lines must be fed in order, since
 * header state lasts until the next header.
 */
#include "regex_oracle.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace {

// The case numbers must follow the order of Form, because search casts the enum to int. In the
// bare forms group 1 is the character before the key, which stops "lat" from matching inside
// "xlat", so the value moves to group 2.
std::string patternText(int form, const std::string& key) {
    switch (form) {
        case 0:  // quoted key, quoted text value
            return R"(\")" + key + R"(\"\s*[:=]\s*\"([^\"]*)\")";
        case 1:  // bare key, bare text value
            return R"((^|[^A-Za-z0-9_]))" + key + R"(\s*[:=]\s*([A-Za-z0-9_.-]+))";
        case 2:  // quoted key, number
            return R"(\")" + key + R"(\"\s*[:=]\s*(-?[0-9]+(?:\.[0-9]+)?))";
        default:  // bare key, number
            return R"((^|[^A-Za-z0-9_]))" + key + R"(\s*[:=]\s*(-?[0-9]+(?:\.[0-9]+)?))";
    }
}

std::string upperCopy(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Drops everything up to the first colon: "A:B" gives "B". A colon at the very end is kept, so the
// result never becomes empty through stripping.
std::string normalizeSubtypeForUpload(std::string s) {
    const auto colon = s.find(':');
    if (colon != std::string::npos && colon + 1 < s.size()) return s.substr(colon + 1);
    return s;
}

std::string normalizeSerialForUpload(std::string serial, const std::string&) {
    // The prefix is matched in either case and the rest is copied unchanged: "dfm-123456" gives
    // "D123456".
    if (upperCopy(serial).rfind("DFM-", 0) == 0) return "D" + serial.substr(4);
    return serial;
}

std::string normalizeMeteomodemSerialForDxlAprs(const std::string& serial,
                                                const std::string& type) {
    static const std::regex m10_re(R"(^([0-9]{3})-([0-9]+)-([0-9]+)$)");
    static const std::regex m20_re(R"(^([0-9]{3})-([0-9]+)-([0-9]+)$)");
    const std::string t = upperCopy(type);
    const std::string s = upperCopy(serial);
    if (s.rfind("ME", 0) == 0) return s;
    std::smatch m;
    if (t.find("M10") != std::string::npos && std::regex_match(serial, m, m10_re)) {
        const int a = std::stoi(m[1].str());
        const int b = std::stoi(m[2].str());
        const int c = std::stoi(m[3].str());
        const int h = a / 100;
        // Or-ing the two tests at once that both fit in one hex digit. For type M10 and
        // "910-2-12345", h is 9, b is 2 and c is cut to 2345 (0x929), which gives "ME9122929".
        if ((h | b) <= 15) {
            const unsigned v = (static_cast<unsigned>(h) << 24) | (0x12u << 16) |
                               (static_cast<unsigned>(b) << 12) | static_cast<unsigned>(c % 10000);
            char out[32];
            std::snprintf(out, sizeof out, "%07X", v);
            return std::string("ME") + out;
        }
    }
    if (t.find("M20") != std::string::npos && std::regex_match(serial, m, m20_re)) {
        const int a = std::stoi(m[1].str());
        const unsigned long c = std::stoul(m[3].str());
        const int h = a / 100;
        if (h <= 9) {
            // With type M20, "910-2-12345" gives "MEC912345": the first digit, then the last part
            // cut to five digits and zero-padded. The middle part is not used.
            char out[32];
            std::snprintf(out, sizeof out, "%05lu", c % 100000);
            return "MEC" + std::to_string(h) + out;
        }
    }
    return serial;
}

std::int32_t secondsOfDayFromHhmmss(const std::string& s) {
    if (s.size() != 6) return -1;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
    }
    const int hh = std::stoi(s.substr(0, 2));
    const int mm = std::stoi(s.substr(2, 2));
    const int ss = std::stoi(s.substr(4, 2));
    // Second 60 is let through for leap seconds, so the result can reach 86400 for "235960".
    if (hh <= 23 && mm <= 59 && ss <= 60) return hh * 3600 + mm * 60 + ss;
    return -1;
}

std::string timeFromDatetime(const std::string& d) {
    const std::size_t n = d.size();
    // This branch checks only the separators, so the six characters may not be a valid time;
    // secondsOfDayFromHhmmss returns -1 for those. The short form below, such as "12:34:56", is
    // validated before it is returned.
    if (n >= 19 && d[10] == 'T' && d[13] == ':' && d[16] == ':') {
        return d.substr(11, 2) + d.substr(14, 2) + d.substr(17, 2);
    }
    if (n >= 8 && d[2] == ':' && d[5] == ':') {
        const std::string candidate = d.substr(0, 2) + d.substr(3, 2) + d.substr(6, 2);
        if (secondsOfDayFromHhmmss(candidate) >= 0) return candidate;
    }
    return "";
}

std::int32_t toInt32(double v) {
    // Clamping comes first because casting a double outside the int32 range is undefined. Values
    // inside it are cut towards zero, so -1.5 gives -1.
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(std::trunc(v));
}

}  // namespace

bool RegexFrameReader::search(const std::string& line, Form form, const std::string& key,
                              std::smatch& m) {
    const int f = static_cast<int>(form);
    if (patterns_ == Patterns::CachePerKeySkipAbsent && line.find(key) == std::string::npos) {
        return false;
    }
    if (patterns_ == Patterns::CompilePerCall) {
        const std::regex re(patternText(f, key));
        return std::regex_search(line, m, re);
    }
    static thread_local std::unordered_map<std::string, std::regex> compiled;
    // The form is a single digit, so form and key together cannot collide with another pair.
    const std::string id = std::to_string(f) + key;
    auto it = compiled.find(id);
    if (it == compiled.end()) {
        // Clearing happens before the insert, so the iterator used below stays valid. The cache is
        // shared by all readers on the thread.
        if (compiled.size() >= 1024) compiled.clear();  // keys taken from fuzzed lines
        it = compiled.emplace(id, std::regex(patternText(f, key))).first;
    }
    return std::regex_search(line, m, it->second);
}

std::optional<std::string> RegexFrameReader::extractString(const std::string& line,
                                                           const std::string& key) {
    std::smatch m;
    // A quoted match wins even when a bare one stands earlier in the line. Text is copied out
    // because the match only points into the line.
    if (search(line, Form::QuotedText, key, m)) return m[1].str();
    if (search(line, Form::BareText, key, m)) return m[2].str();
    return std::nullopt;
}

std::optional<double> RegexFrameReader::extractNumber(const std::string& line,
                                                      const std::string& key) {
    std::smatch m;
    // A number inside quotes is not accepted by either form, so "lat":"51.2" yields nothing here.
    if (search(line, Form::QuotedNumber, key, m)) return std::stod(m[1].str());
    if (search(line, Form::BareNumber, key, m)) return std::stod(m[2].str());
    return std::nullopt;
}

std::optional<TelemetryFrame> RegexFrameReader::parseLine(const std::string& line,
                                                          double source_value,
                                                          const std::string& source_label) {
    static const std::regex hdr_re(R"(^\s*\[\s*([0-9]+)\]\s*\(([A-Za-z0-9_.-]+)\))");
    static const std::regex pos_re(
        R"(lat:\s*(-?[0-9]+(?:\.[0-9]+)?)\s+lon:\s*(-?[0-9]+(?:\.[0-9]+)?)\s+alt:\s*(-?[0-9]+(?:\.[0-9]+)?))"
        R"((?:\s+vH:\s*(-?[0-9]+(?:\.[0-9]+)?))?(?:\s+D:\s*(-?[0-9]+(?:\.[0-9]+)?))?)"
        R"((?:\s+vV:\s*(-?[0-9]+(?:\.[0-9]+)?))?)");
    static const char* const serial_pattern =
        R"(\b([A-Z][0-9A-Z]{5,10}|D[0-9A-Z]{6,10}|ME[0-9A-Z]{4,10})\b)";

    std::smatch m;
    // A header ends the parse with no frame, even if coordinates follow on the same line.
    if (std::regex_search(line, m, hdr_re)) {
        const int frame = std::stoi(m[1].str());
        header_frame_ = frame;
        header_serial_ = m[2].str();
        header_type_ = "RS41";
        return std::nullopt;
    }

    TelemetryFrame f;
    f.source_label = source_label;
    f.source_value = source_value;
    f.raw_line = line;
    f.received_at = static_cast<std::int64_t>(std::time(nullptr));

    const auto id = extractString(line, "id");
    auto serial = extractString(line, "serial");
    if (!serial) serial = extractString(line, "ser");
    const auto type = extractString(line, "type");
    const auto subtype = extractString(line, "subtype");
    // Later assignments win: serial or ser over id, and subtype over type.
    if (id) f.serial = *id;
    if (serial) f.serial = *serial;
    if (type) f.type = normalizeSubtypeForUpload(*type);
    if (subtype) f.type = normalizeSubtypeForUpload(*subtype);

    if (const auto dt = extractString(line, "datetime")) {
        f.datetime = *dt;
        f.time_hhmmss = timeFromDatetime(*dt);
    }

    // The last listed key present in the line wins, so the order of each list matters. lon and
    // long below work the other way round: the first one found is kept.
    const auto numbers = [&](std::initializer_list<const char*> keys, double& member) {
        for (const char* k : keys) {
            if (const auto v = extractNumber(line, k)) member = *v;
        }
    };
    numbers({"lat"}, f.lat);
    if (const auto v = extractNumber(line, "lon")) {
        f.lon = *v;
    } else if (const auto w = extractNumber(line, "long")) {
        f.lon = *w;
    }
    numbers({"alt"}, f.alt);
    numbers({"spd", "speed", "vel_h"}, f.vel_h);
    numbers({"dir", "heading"}, f.heading);
    numbers({"clb", "vel_v"}, f.vel_v);
    numbers({"temperature", "temp"}, f.temperature);
    numbers({"humidity", "hum", "rh", "RH"}, f.humidity);
    numbers({"pressure", "press"}, f.pressure);
    numbers({"batt", "voltage", "ub"}, f.battery);
    numbers({"burstkilltimer", "burstkill", "burstkill_timer"}, f.burst_kill_timer);
    numbers({"killtimer", "kill_timer"}, f.kill_timer);
    if (const auto v = extractString(line, "xdata")) f.xdata = *v;
    if (const auto v = extractString(line, "xdata1")) f.xdata1 = *v;
    if (const auto v = extractString(line, "xdata2")) f.xdata2 = *v;
    if (const auto v = extractString(line, "xdata3")) f.xdata3 = *v;
    for (const char* k : {"sats", "sat"}) {
        if (const auto v = extractNumber(line, k)) f.sats = toInt32(*v);
    }
    if (const auto v = extractNumber(line, "frame")) f.frame = toInt32(*v);
    for (const char* k : {"freq", "tx_frequency"}) {
        // Values above 1000 are divided by 1000: 403500 becomes 403.5, while 403.5 stays.
        if (const auto v = extractNumber(line, k)) f.freq_mhz = *v > 1000 ? *v / 1000.0 : *v;
    }

    // The bare-key lookups already read text such as "lat: 51.0", so this is reached only when one
    // of the three was missed, for instance with a letter directly before lat. A match replaces
    // all three coordinates, and the stored header values override the type, the frame number and,
    // if set, the serial.
    if (std::isnan(f.lat) || std::isnan(f.lon) || std::isnan(f.alt)) {
        if (std::regex_search(line, m, pos_re)) {
            f.lat = std::stod(m[1].str());
            f.lon = std::stod(m[2].str());
            f.alt = std::stod(m[3].str());
            if (m[4].matched) f.vel_h = std::stod(m[4].str());
            if (m[5].matched) f.heading = std::stod(m[5].str());
            if (m[6].matched) f.vel_v = std::stod(m[6].str());
            if (!header_serial_.empty()) f.serial = header_serial_;
            f.type = header_type_.empty() ? std::string("RS41") : header_type_;
            f.frame = header_frame_;
        }
    }

    if (f.serial.empty()) {
        static const std::regex cached_serial_re(serial_pattern);
        // CompilePerCall also pays for compiling this pattern on each use; the header and position
        // patterns stay static in every mode.
        if (patterns_ == Patterns::CompilePerCall) {
            const std::regex serial_re(serial_pattern);
            if (std::regex_search(line, m, serial_re)) f.serial = m[1].str();
        } else if (std::regex_search(line, m, cached_serial_re)) {
            f.serial = m[1].str();
        }
    }

    if (f.type.empty()) {
        const std::pair<const char*, const char*> words[] = {
            {"RS41", "RS41"}, {"DFM", "DFM"},   {"M10", "M10"},
            {"M20", "M20"},   {"iMet", "IMET"}, {"IMET", "IMET"},
        };
        // The first table entry found anywhere in the line wins, and case counts.
        for (const auto& [word, name] : words) {
            if (line.find(word) != std::string::npos) {
                f.type = name;
                break;
            }
        }
    }

    if (f.serial.empty()) return std::nullopt;
    if (std::isnan(f.lat) || std::isnan(f.lon) || std::isnan(f.alt)) return std::nullopt;

    if (f.type.empty()) f.type = "RS41";
    // Strips a second prefix when the type came from a key: "A:B:C" was cut to "B:C" above and
    // becomes "C" here.
    f.type = normalizeSubtypeForUpload(f.type);
    const std::string t = upperCopy(f.type);
    if (t.find("IMET") != std::string::npos || upperCopy(f.serial).rfind("IMET", 0) == 0) {
        f.type = "IMET";
        const std::int32_t s = secondsOfDayFromHhmmss(f.time_hhmmss);
        if (f.frame >= 0 && s >= 0) {
            // Time of day minus frame number stays constant while frames advance once a second, so
            // it can serve as a serial. 12:00:00 with frame 200 gives 43200 - 200 = 43000, hence
            // "IMET53000".
            long long d = static_cast<long long>(s) - f.frame;
            d %= 86400;
            // The remainder is negative when counting began before midnight: 10 seconds with frame
            // 100 gives -90, then 86310 and "IMET96310". Adding 10000 keeps the number at five
            // digits.
            if (d < 0) d += 86400;
            f.serial = "IMET" + std::to_string(d + 10000);
        }
    } else if (t.find("M10") != std::string::npos || t.find("M20") != std::string::npos) {
        f.serial = normalizeMeteomodemSerialForDxlAprs(f.serial, f.type);
    } else {
        f.serial = normalizeSerialForUpload(f.serial, f.type);
    }
    return f;
}

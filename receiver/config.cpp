#include "receiver/config.h"

#include <ini.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "receiver/radio_command.h"
#include "receiver/record.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A value as the station log may show it.
std::string shown(const std::string& value) {
    return "\"" + log_quote(value) + "\"";
}

std::optional<double> parse_number(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (first == last || ec != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<bool> parse_bool(const std::string& text) {
    for (const char* yes : {"true", "yes", "on", "1"})
        if (text == yes) return true;
    for (const char* no : {"false", "no", "off", "0"})
        if (text == no) return false;
    return std::nullopt;
}

// N of "channel.N": 1 to 999, leading zeros allowed.
std::optional<int> channel_number(const std::string& section) {
    const std::string prefix = "channel.";
    if (section.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string digits = section.substr(prefix.size());
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 1 ||
        n > 999)
        return std::nullopt;
    return n;
}

// The text of the file handed to the INI reader one line at a time, as
// fgets would, so that each call of the handler knows the line it came from
// and how that line looked before the reader trimmed it.
struct LineSource {
    explicit LineSource(const std::string& t) : text(t) {}
    const std::string& text;
    std::size_t pos = 0;
    int line = 0;
    std::string raw;        // the current line, without its line feed
    int too_long_line = 0;  // the first line longer than the reader takes
    int nul_line = 0;       // the first line holding a NUL byte
    int headers = 0;        // section headers so far
    int header_line = 0;    // the line of the last one
    bool key_since_header = false;
};

// The INI reader takes lines up to this many bytes, line feed included; it
// would cut a longer one into pieces and read each piece as a line of its own.
constexpr std::size_t kMaxLine = INI_MAX_LINE - 1;

char* next_line(char* buffer, int size, void* stream) {
    auto& src = *static_cast<LineSource*>(stream);
    if (src.pos >= src.text.size()) return nullptr;
    const std::size_t nl = src.text.find('\n', src.pos);
    const std::size_t end = nl == std::string::npos ? src.text.size() : nl + 1;
    src.raw = src.text.substr(src.pos, (nl == std::string::npos ? end : nl) - src.pos);
    src.pos = end;
    ++src.line;
    if (src.raw.size() + 1 > kMaxLine || src.raw.size() + 1 > static_cast<std::size_t>(size - 1)) {
        if (!src.too_long_line) src.too_long_line = src.line;
        src.raw.clear();
    } else if (src.raw.find('\0') != std::string::npos) {
        if (!src.nul_line) src.nul_line = src.line;
        src.raw.clear();
    }
    // A header begins with "[" after blanks, unless it is indented under a
    // key, which makes it the key's next line.
    std::size_t first = 0;
    while (first < src.raw.size() && is_blank(src.raw[first])) ++first;
    if (first < src.raw.size() && src.raw[first] == '[' && !(first > 0 && src.key_since_header)) {
        ++src.headers;
        src.header_line = src.line;
        src.key_since_header = false;
    }
    std::memcpy(buffer, src.raw.data(), src.raw.size());
    buffer[src.raw.size()] = '\n';
    buffer[src.raw.size() + 1] = '\0';
    return buffer;
}

bool is_alnum(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_port(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// host or host:port, the host a name (letters, digits, ".", "-", "_") or
// [v6]; whatever libcurl would have to guess at is refused here.
bool is_authority(const std::string& authority) {
    std::string host = authority;
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return false;
        for (std::size_t i = 1; i < close; ++i)
            if (!is_alnum(authority[i]) && authority[i] != ':' && authority[i] != '.') return false;
        if (close + 1 == authority.size()) return true;
        return authority[close + 1] == ':' && is_port(authority.substr(close + 2));
    }
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        if (!is_port(authority.substr(colon + 1))) return false;
    }
    if (host.empty()) return false;
    for (char c : host)
        if (!is_alnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

bool is_web_address(const std::string& text) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::size_t n = std::strlen(scheme);
        if (text.compare(0, n, scheme) != 0 || text.size() == n) continue;
        // No blanks or control bytes: the address goes to libcurl as it is.
        for (char c : text)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
        // The host, with a port when one is given, after any user:password@.
        std::string authority = text.substr(n, text.find_first_of("/?#", n) - n);
        const std::size_t at = authority.rfind('@');
        if (at != std::string::npos) authority.erase(0, at + 1);
        return is_authority(authority);
    }
    return false;
}

// host, host:port, [v6] or [v6]:port; a host of letters, digits, "." and "-".
bool is_server_address(const std::string& text) {
    std::string host = text;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close == 1) return false;
        host = text.substr(1, close - 1);
        for (char c : host)
            if (!is_alnum(c) && c != ':' && c != '.') return false;
        if (close + 1 == text.size()) return true;
        return text[close + 1] == ':' && is_port(text.substr(close + 2));
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        if (!is_port(text.substr(colon + 1))) return false;
    }
    if (host.empty() || host[0] == '-') return false;
    for (char c : host)
        if (!is_alnum(c) && c != '.' && c != '-') return false;
    return true;
}

bool is_aprs_callsign(const std::string& call) {
    const std::size_t hyphen = call.find('-');
    const std::string base = call.substr(0, hyphen);
    if (base.empty() || base.size() > 6) return false;
    for (char c : base)
        if (!is_alnum(c)) return false;
    if (hyphen == std::string::npos) return true;
    const std::string ssid = call.substr(hyphen + 1);
    if (ssid.empty() || ssid.size() > 2) return false;
    for (char c : ssid)
        if (!is_alnum(c)) return false;
    return true;
}

struct RawChannel {
    int header = 0;  // which header opened it
    int line = 0;    // the line of that header
    std::string section;
    std::map<std::string, std::pair<std::string, int>> keys;  // value, line
};

class Reader {
  public:
    Reader(const std::string& text, bool file_channels)
        : src_(text), file_channels_(file_channels) {}

    ConfigReading read() {
        const int parse_error = ini_parse_stream(next_line, &src_, on_value, this);
        if (src_.too_long_line)
            fail(src_.too_long_line, "longer than " + std::to_string(kMaxLine - 1) +
                                         " bytes (a long command goes on across lines that begin "
                                         "with a space)");
        if (src_.nul_line) fail(src_.nul_line, "a NUL byte");
        if (parse_error > 0) fail(parse_error, "neither [section], key = value nor a comment");
        if (out_.error.empty() && file_channels_) take_channels();
        if (out_.error.empty()) check_uploads();
        if (out_.error.empty()) {
            const std::string scan_error = check_scan(out_.config.scan);
            if (!scan_error.empty()) out_.error = "config.ini: " + scan_error;
        }
        return std::move(out_);
    }

  private:
    static int on_value(void* user, const char* section, const char* name, const char* value) {
        static_cast<Reader*>(user)->take(section, name, value);
        return 1;  // errors are kept here, with their lines
    }

    void take(const std::string& section, const std::string& name, const std::string& value) {
        const int line = src_.line;
        // inih calls again with the same key for each line that goes on with
        // a value (an indented line after it).
        const bool continued = src_.raw.empty() ? false
                                                : is_blank(src_.raw[0]) && src_.key_since_header &&
                                                      last_key_ == section + "\n" + name;
        src_.key_since_header = true;
        last_key_ = section + "\n" + name;
        // In an upload section a key given twice is a mistake, as in a channel:
        // the last one winning silently would hide which address is used.
        if (section.compare(0, 7, "upload.") == 0 && !continued &&
            !upload_keys_.insert(last_key_).second)
            return fail(line, "key " + shown(name) + " twice in [" + log_quote(section) + "]");
        if (section == "station")
            take_station(name, value, line, continued);
        else if (section == "logs")
            take_logs(name, value, line);
        else if (section == "upload.tracker")
            take_tracker(name, value, line);
        else if (section == "upload.aprs")
            take_aprs(name, value, line);
        else if (section == "scan")
            take_scan(name, value, line);
        else if (section == "web")
            return;
        else if (auto n = channel_number(section))
            take_channel(*n, section, name, value, line, continued);
        else if (section.compare(0, 8, "channel.") == 0)
            fail(line, "[" + log_quote(section) + "] is not [channel.N] with N = 1, 2, ...");
        else if (warned_sections_.insert(section).second)
            warn(line, "unknown section [" + log_quote(section) + "], ignored");
    }

    void take_station(const std::string& name, const std::string& value, int line, bool continued) {
        auto& st = out_.config.station;
        if (name == "callsign") {
            st.callsign = continued ? st.callsign + " " + value : value;
        } else if (name == "antenna") {
            st.antenna = continued ? st.antenna + " " + value : value;
        } else if (name == "latitude" || name == "longitude" || name == "altitude_m") {
            auto& slot = name == "latitude"    ? st.latitude
                         : name == "longitude" ? st.longitude
                                               : st.altitude_m;
            const double limit = name == "latitude" ? 90 : name == "longitude" ? 180 : 1e5;
            slot.reset();
            if (value.empty()) return;
            const auto number = parse_number(value);
            if (!number || std::fabs(*number) > limit)
                fail(line, name + " " + shown(value) + " in [station] is not a number from " +
                               std::to_string(static_cast<int>(-limit)) + " to " +
                               std::to_string(static_cast<int>(limit)));
            slot = number;
        } else {
            warn(line, "unknown key " + shown(name) + " in [station], ignored");
        }
    }

    void take_logs(const std::string& name, const std::string& value, int line) {
        if (name != "keep_days") {
            warn(line, "unknown key " + shown(name) + " in [logs], ignored");
            return;
        }
        int days = -1;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || days < 0 ||
            days > 100000)
            fail(line, "keep_days " + shown(value) +
                           " in [logs] is not a number of days (0 keeps every log)");
        else
            out_.config.keep_days = days;
    }

    // A whole number from `low` to `high`, or nothing after failing the line.
    std::optional<int> whole_number(const std::string& name, const std::string& value,
                                    const std::string& where, int line, int low, int high) {
        int n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (!value.empty() && ec == std::errc() && end == value.data() + value.size() && n >= low &&
            n <= high)
            return n;
        fail(line, name + " " + shown(value) + " in " + where + " is not a number from " +
                       std::to_string(low) + " to " + std::to_string(high));
        return std::nullopt;
    }

    void take_enabled(bool& slot, const std::string& value, const std::string& where, int line) {
        if (const auto on = parse_bool(value))
            slot = *on;
        else
            fail(line, "enabled " + shown(value) + " in " + where + " is not true or false");
    }

    void take_scan(const std::string& name, const std::string& value, int line) {
        const ScanKeyResult r = take_scan_key(out_.config.scan, name, value);
        if (!r.known)
            warn(line, "unknown key " + shown(name) + " in [scan], ignored");
        else if (!r.error.empty())
            fail(line, r.error);
    }

    void take_tracker(const std::string& name, const std::string& value, int line) {
        auto& t = out_.config.tracker;
        const std::string where = "[upload.tracker]";
        if (name == "enabled") {
            take_enabled(t.enabled, value, where, line);
        } else if (name == "url" || name == "listener_url") {
            if (!value.empty() && !is_web_address(value))
                return fail(line, name + " " + shown(value) + " in " + where +
                                      " is not an http:// or https:// address");
            (name == "url" ? t.url : t.listener_url) = value;
        } else if (name == "interval_s") {
            if (auto n = whole_number(name, value, where, line, 1, 3600)) t.interval_s = *n;
        } else {
            warn(line, "unknown key " + shown(name) + " in " + where + ", ignored");
        }
    }

    void take_aprs(const std::string& name, const std::string& value, int line) {
        auto& a = out_.config.aprs;
        const std::string where = "[upload.aprs]";
        if (name == "enabled") {
            take_enabled(a.enabled, value, where, line);
        } else if (name == "server") {
            if (!value.empty() && !is_server_address(value))
                return fail(
                    line, "server " + shown(value) + " in " + where + " is not host or host:port");
            a.server = value;
        } else if (name == "passcode") {
            a.passcode = -1;
            if (value.empty()) return;
            if (auto n = whole_number(name, value, where, line, 0, 32767)) a.passcode = *n;
        } else if (name == "interval_s") {
            if (auto n = whole_number(name, value, where, line, 1, 3600)) a.interval_s = *n;
        } else {
            warn(line, "unknown key " + shown(name) + " in " + where + ", ignored");
        }
    }

    // An upload names the station: the tracker shows the callsign, APRS-IS
    // logs in with it (letters, digits and one SSID after a hyphen).
    void check_uploads() {
        const auto& call = out_.config.station.callsign;
        if (!out_.config.tracker.enabled && !out_.config.aprs.enabled) return;
        if (call.empty()) {
            out_.error =
                "config.ini: [station] callsign is needed when an upload is on "
                "([upload.tracker] or [upload.aprs] enabled = true)";
            return;
        }
        if (out_.config.aprs.enabled && !is_aprs_callsign(call))
            out_.error = "config.ini: callsign " + shown(call) +
                         " in [station] is not a callsign APRS-IS takes (letters and digits, "
                         "at most 6, then optionally - and an SSID of 1 or 2)";
    }

    void take_channel(int n, const std::string& section, const std::string& name,
                      const std::string& value, int line, bool continued) {
        if (!file_channels_) return;
        auto [it, fresh] = channels_.try_emplace(n);
        RawChannel& ch = it->second;
        if (fresh) {
            ch.header = src_.headers;
            ch.line = src_.header_line;
            ch.section = section;
        } else if (ch.header != src_.headers && !continued) {
            fail(line, "channel " + std::to_string(n) + " twice: [" + log_quote(ch.section) +
                           "] is on line " + std::to_string(ch.line) + " already");
            return;
        }
        if (!is_channel_key(name)) {
            warn(line, "unknown key " + shown(name) + " in [" + log_quote(section) + "], ignored");
            return;
        }
        auto& slot = ch.keys[name];
        if (continued) {
            slot.first += " " + value;
        } else if (slot.second) {
            fail(line, "key " + shown(name) + " twice in [" + log_quote(section) + "]");
            return;
        } else {
            slot = {value, line};
        }
        if (name == "command" && !comment_cut_ok(value))
            warn(line, "in [" + log_quote(section) +
                           "] the command is cut at \" ;\": the rest of the line is a comment");
    }

    static bool is_channel_key(const std::string& name) {
        for (const char* key :
             {"frequency_mhz", "command", "enabled", "decoder", "device", "ppm", "gain"})
            if (name == key) return true;
        return false;
    }

    // Whether the line's value came through whole: " ;" starts a comment.
    bool comment_cut_ok(const std::string& value) const {
        std::string raw = src_.raw;
        while (!raw.empty() && is_blank(raw.back())) raw.pop_back();
        return raw.size() >= value.size() &&
               raw.compare(raw.size() - value.size(), value.size(), value) == 0;
    }

    void take_channels() {
        for (const auto& [n, raw] : channels_) {
            const std::string where = "[" + log_quote(raw.section) + "]";
            const auto key = [&](const char* name) -> const std::pair<std::string, int>* {
                const auto it = raw.keys.find(name);
                return it == raw.keys.end() ? nullptr : &it->second;
            };
            if (const auto* enabled = key("enabled")) {
                const auto on = parse_bool(enabled->first);
                if (!on)
                    return fail(enabled->second, "enabled " + shown(enabled->first) + " in " +
                                                     where + " is not true or false");
                if (!*on) continue;
            }
            const auto* freq = key("frequency_mhz");
            if (!freq) return fail(raw.line, where + " has no frequency_mhz");
            const auto mhz = parse_mhz(freq->first);
            if (!mhz)
                return fail(freq->second, "frequency_mhz " + shown(freq->first) + " in " + where +
                                              " is not a frequency in MHz");
            ChannelConfig ch;
            ch.name = std::to_string(n);
            ch.mhz = *mhz;
            const auto* command = key("command");
            const auto* decoder = key("decoder");
            if (command && decoder)
                return fail(std::max(command->second, decoder->second),
                            where + " has both command and decoder: keep one");
            if (decoder) {
                if (!take_radio(ch, where, *decoder, key("device"), key("ppm"), key("gain"),
                                freq->second))
                    return;
            } else {
                if (!command || command->first.empty())
                    return fail(raw.line, where + " has no command (or decoder)");
                for (const char* radio_key : {"device", "ppm", "gain"})
                    if (const auto* k = key(radio_key))
                        return fail(k->second, std::string(radio_key) + " in " + where +
                                                   " is for a channel with a decoder, not a "
                                                   "command");
                ch.command = command->first;
            }
            out_.config.channels.push_back(std::move(ch));
        }
        if (out_.config.channels.empty() && out_.error.empty() && !out_.config.scan.enabled)
            out_.error =
                "config.ini has no enabled channel: add a [channel.1] section with "
                "frequency_mhz and command";
    }

    using Key = std::pair<std::string, int>;

    // The stick's settings of a channel with a decoder, and the pipeline
    // they make; false after failing the line at fault.
    bool take_radio(ChannelConfig& ch, const std::string& where, const Key& decoder,
                    const Key* device, const Key* ppm, const Key* gain, int freq_line) {
        if (!is_decoder_kind(decoder.first)) {
            fail(decoder.second, "decoder " + shown(decoder.first) + " in " + where +
                                     " is not one of " + decoder_kinds_text());
            return false;
        }
        if (ch.mhz < kLowestTunedMhz || ch.mhz > kHighestTunedMhz) {
            fail(freq_line, "frequency_mhz " + mhz_decimal(ch.mhz) + " in " + where +
                                " is not one an RTL-SDR tunes (24 to 1766 MHz)");
            return false;
        }
        ch.decoder = decoder.first;
        if (device) {
            if (!is_device_name(device->first)) {
                fail(device->second, "device " + shown(device->first) + " in " + where +
                                         " is not a stick's index or serial (letters, digits, "
                                         "_ . -)");
                return false;
            }
            ch.device = device->first;
        }
        if (ppm) {
            const auto n = whole_number("ppm", ppm->first, where, ppm->second, -1000, 1000);
            if (!n) return false;
            ch.ppm = *n;
        }
        if (gain && !gain->first.empty() && gain->first != "auto") {
            const auto db = parse_number(gain->first);
            if (!db || *db < 0 || *db > 60) {
                fail(gain->second, "gain " + shown(gain->first) + " in " + where +
                                       " is not auto or a number of dB from 0 to 60");
                return false;
            }
            ch.gain_db = *db;
        }
        ch.command = radio_command(ch.decoder, ch.device, ch.ppm, ch.gain_db, ch.mhz);
        return true;
    }

    // The first error in the file's order is the one reported.
    void fail(int line, const std::string& what) {
        if (!out_.error.empty() && line >= error_line_) return;
        error_line_ = line;
        out_.error = "config.ini line " + std::to_string(line) + ": " + what;
    }
    void warn(int line, const std::string& what) {
        out_.warnings.push_back("config.ini line " + std::to_string(line) + ": " + what);
    }

    LineSource src_;
    bool file_channels_;
    ConfigReading out_;
    int error_line_ = 0;
    std::string last_key_;
    std::set<std::string> upload_keys_;  // section and key of each upload key given
    std::map<int, RawChannel> channels_;
    std::set<std::string> warned_sections_;
};

}  // namespace

ConfigReading read_config(const std::string& text, bool file_channels) {
    return Reader(text, file_channels).read();
}

std::optional<double> parse_mhz(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first == last || !is_digit(*first)) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec != std::errc() || end != last || !(value > 0) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<ChannelConfig> parse_channel(const std::string& arg) {
    const auto colon = arg.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto mhz = parse_mhz(arg.substr(0, colon));
    std::string command = arg.substr(colon + 1);
    if (!mhz || command.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    ChannelConfig channel;
    channel.mhz = *mhz;
    channel.command = std::move(command);
    return channel;
}

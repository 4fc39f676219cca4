#include "receiver/record.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "receiver/station_log.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void append_escaped(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                    out.append(esc, sizeof(esc));
                } else {
                    out += ch;
                }
        }
    }
}

// Builds the record member by member; the first member opens the object.
class Record {
  public:
    Record() { out_.reserve(512); }
    void text(const char* name, const std::string& value) {
        key(name);
        out_ += '"';
        append_escaped(out_, value);
        out_ += '"';
    }
    void text_if(const char* name, const std::string& value) {
        if (!value.empty()) text(name, value);
    }
    // Shortest text that reads back as the same double, never in exponent
    // form (readers of the log take "1e5" as 1). Absent when not finite.
    void number(const char* name, double value) {
        if (!std::isfinite(value)) return;
        char buf[400];
        const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
        if (res.ec != std::errc()) return;
        key(name);
        out_.append(buf, res.ptr);
    }
    void integer(const char* name, std::int64_t value) {
        if (value < 0) return;
        key(name);
        out_ += std::to_string(value);
    }
    std::string line() {
        out_ += "}\n";
        return std::move(out_);
    }

  private:
    void key(const char* name) {
        out_ += out_.empty() ? "{\"" : ",\"";
        out_ += name;
        out_ += "\":";
    }
    std::string out_;
};

}  // namespace

// Every record of a second has the same time of reception: the text is
// made once a second.
std::string iso_time(std::int64_t unix_seconds) {
    thread_local std::int64_t last_seconds = 0;
    thread_local std::string last_text;
    if (unix_seconds == last_seconds && !last_text.empty()) return last_text;
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    char buf[64];
    if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return "";
    last_seconds = unix_seconds;
    last_text = buf;
    return last_text;
}

std::string sonde_record(const TelemetryFrame& f, double channel_mhz) {
    Record r;
    r.text("serial", f.serial);
    r.text("type", f.type);
    r.integer("frame", f.frame);
    r.text("datetime", f.datetime.empty() ? iso_time(f.received_at) : f.datetime);
    r.number("lat", f.lat);
    r.number("lon", f.lon);
    r.number("alt", f.alt);
    r.number("vel_h", f.vel_h);
    r.number("vel_v", f.vel_v);
    r.number("heading", f.heading);
    r.number("temp", f.temperature);
    r.number("humidity", f.humidity);
    r.number("pressure", f.pressure);
    r.number("batt", f.battery);
    r.integer("sats", f.sats);
    r.number("burst_kill_timer", f.burst_kill_timer);
    r.number("kill_timer", f.kill_timer);
    r.text_if("xdata", f.xdata);
    r.text_if("xdata1", f.xdata1);
    r.text_if("xdata2", f.xdata2);
    r.text_if("xdata3", f.xdata3);
    r.number("freq", std::isfinite(f.freq_mhz) ? f.freq_mhz : channel_mhz);
    r.text_if("channel", f.source_label);
    r.text("received_at", iso_time(f.received_at));
    return r.line();
}

std::string sonde_file_name(const std::string& serial) {
    constexpr std::size_t kMaxBytes = 64;
    std::string name = serial.substr(0, kMaxBytes);
    for (char& c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) ||
                          c == '_' || c == '.' || c == '-';
        if (!keep) c = '_';
    }
    if (name.empty())
        name = "_";
    else if (name[0] == '.')
        name[0] = '_';
    return name + ".json";
}

std::string log_quote(const std::string& text) {
    return log_safe(text.substr(0, 200));
}

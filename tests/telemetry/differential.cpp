/*
 * Compares the telemetry parser of the library with a reference reader based on regular
 * expressions, feeding both the same line and reporting where they part. Each call is first
 * captured as a value, as nothing found or as the name of an exception, so that failures are
 * compared like results. The differences are collected as text, and an empty string means
 * agreement at every level.
 */
#include "differential.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

// Has three states: a value, an error, or neither, when the call returned normally but found
// nothing.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string error;  // the exception raised, empty when none
};

// The callable must return an optional; its value_type becomes the type of the outcome.
template <typename F>
auto capture(F&& f) -> Outcome<typename decltype(f())::value_type> {
    // The specific handlers have to stand before std::exception, their common base, or it would
    // take everything. The last two add what(), so for those errors the message must agree as well
    // as the kind.
    try {
        return {f(), ""};
    } catch (const std::out_of_range&) {
        return {std::nullopt, "std::out_of_range"};
    } catch (const std::invalid_argument&) {
        return {std::nullopt, "std::invalid_argument"};
    } catch (const std::regex_error& e) {
        return {std::nullopt, std::string("std::regex_error: ") + e.what()};
    } catch (const std::exception& e) {
        return {std::nullopt, std::string("other exception: ") + e.what()};
    }
}

std::string show(double v) {
    char buf[64];
    // 17 significant digits tell any two different doubles apart, so a difference in the last bit
    // is visible in the report.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string show(const std::string& s) {
    return "\"" + printable(s) + "\"";
}

std::string show(long long v) {
    return std::to_string(v);
}

// Stricter and looser than ==: two NaNs count as the same, while 0.0 and -0.0 do not. No tolerance
// is applied, so both parsers must arrive at the very same double.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}

// Gathers one line per difference and stays empty when there is none, which the callers use as
// their test for equality.
class Diff {
  public:
    template <typename T>
    void member(const char* name, const T& ours, const T& theirs) {
        if (!same(ours, theirs)) {
            out_ << "  " << name << ": library " << show(ours) << ", reference " << show(theirs)
                 << "\n";
        }
    }
    std::string str() const { return out_.str(); }
    std::ostringstream& out() { return out_; }

  private:
    std::ostringstream out_;
};

std::string compareFrames(const TelemetryFrame& a, const TelemetryFrame& b) {
    Diff d;
    d.member("serial", a.serial, b.serial);
    d.member("type", a.type, b.type);
    d.member("source_label", a.source_label, b.source_label);
    d.member("source_value", a.source_value, b.source_value);
    d.member("freq_mhz", a.freq_mhz, b.freq_mhz);
    d.member("lat", a.lat, b.lat);
    d.member("lon", a.lon, b.lon);
    d.member("alt", a.alt, b.alt);
    d.member("vel_h", a.vel_h, b.vel_h);
    d.member("heading", a.heading, b.heading);
    d.member("vel_v", a.vel_v, b.vel_v);
    d.member("temperature", a.temperature, b.temperature);
    d.member("humidity", a.humidity, b.humidity);
    d.member("pressure", a.pressure, b.pressure);
    d.member("battery", a.battery, b.battery);
    d.member("burst_kill_timer", a.burst_kill_timer, b.burst_kill_timer);
    d.member("kill_timer", a.kill_timer, b.kill_timer);
    d.member("xdata", a.xdata, b.xdata);
    d.member("xdata1", a.xdata1, b.xdata1);
    d.member("xdata2", a.xdata2, b.xdata2);
    d.member("xdata3", a.xdata3, b.xdata3);
    // Integers are widened to long long because show has overloads for that type and for double; a
    // plain int would convert equally well to either and the call would be ambiguous.
    d.member("frame", static_cast<long long>(a.frame), static_cast<long long>(b.frame));
    d.member("sats", static_cast<long long>(a.sats), static_cast<long long>(b.sats));
    d.member("aux_value", a.aux_value, b.aux_value);
    // Both read the clock; a second may pass in between.
    if (std::llabs(static_cast<long long>(a.received_at - b.received_at)) > 1) {
        d.member("received_at", static_cast<long long>(a.received_at),
                 static_cast<long long>(b.received_at));
    }
    d.member("time_hhmmss", a.time_hhmmss, b.time_hhmmss);
    d.member("datetime", a.datetime, b.datetime);
    d.member("raw_line", a.raw_line, b.raw_line);
    return d.str();
}

template <typename T>
std::string compareOutcomes(const char* what, const Outcome<T>& ours, const Outcome<T>& theirs) {
    Diff d;
    // Errors are compared first, then whether a value exists, and the values last. Two calls that
    // raised the same error both lack a value and so fall through to an empty result.
    if (ours.error != theirs.error) {
        d.out() << what << ": library raised " << (ours.error.empty() ? "nothing" : ours.error)
                << ", reference raised " << (theirs.error.empty() ? "nothing" : theirs.error)
                << "\n";
    } else if (ours.value.has_value() != theirs.value.has_value()) {
        d.out() << what << ": library " << (ours.value ? "found a value" : "found none")
                << ", reference " << (theirs.value ? "found a value" : "found none") << "\n";
    } else if (ours.value) {
        d.member(what, *ours.value, *theirs.value);
    }
    return d.str();
}

}  // namespace

std::string printable(const std::string& s) {
    std::string out;
    for (const char c : s) {
        // Without the conversion a byte such as 0xC3 could be a negative char and would print as
        // FFFFFFC3 instead of C3.
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so that an escape in the output cannot be
        // confused with the same characters in the input.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
    return out;
}

// Both readers get the same fixed frequency and label, so a difference comes from the line or from
// what the readers hold. The outcome, if asked for, describes the reference's result: "frame", "no
// frame" or the error.
std::string compareParse(FrameReader& library, RegexFrameReader& reference, const std::string& line,
                         std::string* outcome) {
    const auto ours = capture([&] { return library.parseLine(line, 1.25, "label"); });
    const auto theirs = capture([&] { return reference.parseLine(line, 1.25, "label"); });
    if (outcome)
        *outcome = !theirs.error.empty() ? theirs.error : theirs.value ? "frame" : "no frame";
    if (ours.error != theirs.error || ours.value.has_value() != theirs.value.has_value()) {
        Diff d;
        d.out() << "parseLine: library "
                << (!ours.error.empty() ? ours.error
                    : ours.value        ? "frame"
                                        : "no frame")
                << ", reference "
                << (!theirs.error.empty() ? theirs.error
                    : theirs.value        ? "frame"
                                          : "no frame")
                << "\n";
        return d.str();
    }
    // Both sides agree by now, so a missing value means that both found no frame or raised the
    // same error.
    if (!ours.value) return "";
    const std::string diff = compareFrames(*ours.value, *theirs.value);
    return diff.empty() ? "" : "parseLine: frames differ\n" + diff;
}

// Looks up the same key as a string and as a number. Both lookups are made even if the first one
// differs, and the report names the key once above whatever was found.
std::string compareLookups(RegexFrameReader& reference, const std::string& line,
                           const std::string& key) {
    const std::string text = compareOutcomes(
        "extractString", capture([&] { return FrameReader::extractString(line, key); }),
        capture([&] { return reference.extractString(line, key); }));
    const std::string number = compareOutcomes(
        "extractNumber", capture([&] { return FrameReader::extractNumber(line, key); }),
        capture([&] { return reference.extractNumber(line, key); }));
    if (text.empty() && number.empty()) return "";
    return "key \"" + printable(key) + "\"\n" + text + number;
}

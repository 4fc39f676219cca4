#pragma once
// The time stamps of a per-sonde log: ISO 8601 in UTC, as the decoders write
// them ("2024-05-01T09:20:31.059Z"), read into Unix seconds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "YYYY-MM-DDTHH:MM:SS", then an optional fraction (any number of digits)
// and an optional "Z". Unix seconds with the fraction kept; nothing for any
// other form (a zone offset, a missing field, a day that does not exist,
// trailing bytes).
std::optional<double> parse_utc_time(std::string_view text);

// The same for the times of one log, most of which fall on the day of the
// one before: each day's start is worked out once.
class UtcTimeReader {
  public:
    // The seconds through `seconds`, and whether the text was a time: every
    // record of a log goes through here, so no optional's round trip
    // through memory.
    bool parse(std::string_view text, double& seconds);
    // The same for a time that starts at `s` and is followed by other bytes
    // before `end`: where it ends, or nullptr when no time starts at `s`.
    const char* read(const char* s, const char* end, double& seconds);

  private:
    static constexpr std::size_t kDayBytes = 10;  // "YYYY-MM-DD"
    char day_[kDayBytes] = {};
    std::int64_t day_seconds_ = 0;
    bool known_ = false;
};

// Unix seconds as "YYYY-MM-DDTHH:MM:SS.sssZ" (milliseconds, rounded).
std::string format_utc_time(double t);

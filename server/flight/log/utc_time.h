#pragma once
// The time stamps of a per-sonde log: ISO 8601 in UTC, as the decoders write
// them ("2024-05-01T09:20:31.059Z"), read into Unix seconds.
#include <optional>
#include <string>
#include <string_view>

// "YYYY-MM-DDTHH:MM:SS", then an optional fraction (any number of digits)
// and an optional "Z". Unix seconds with the fraction kept; nothing for any
// other form (a zone offset, a missing field, a day that does not exist,
// trailing bytes).
std::optional<double> parse_utc_time(std::string_view text);

// Unix seconds as "YYYY-MM-DDTHH:MM:SS.sssZ" (milliseconds, rounded).
std::string format_utc_time(double t);

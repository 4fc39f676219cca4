#pragma once
// The only JSON machinery of orva-web: JSON is written by concatenation with
// json_escape and read by key search in one line, never parsed as a whole.
#include <optional>
#include <string>
#include <string_view>

// The body of a JSON string literal for `text`, without the surrounding
// quotes. Bytes are bytes: control bytes become \b \t \n \f \r or \u00xx,
// quote and backslash are escaped, everything else (UTF-8 or not) is copied.
std::string json_escape(std::string_view text);

// The number after the first "key" of the line and the first colon after it:
// the run of + - . 0-9 there, read as far as it forms a decimal number
// ("1.5e3" gives 1.5). No value for anything else, and for values outside
// the range of a double.
std::optional<double> extract_json_number(std::string_view line, std::string_view key);

// The text between the first double quote after the first "key" and its
// colon, and the next unescaped double quote. A backslash only protects the
// byte after it ("a\"b" gives a"b, "a\nb" gives anb). No value when any of
// the three is missing.
std::optional<std::string> extract_json_string(std::string_view line, std::string_view key);

// The same two lookups for a key already found: `after_key` is the index just
// past the closing quote of the first "key" of the line. They give what
// extract_json_number and extract_json_string give for that key.
std::optional<double> json_number_after_key(std::string_view line, size_t after_key);
// Without a backslash in the value the view is into `line`; otherwise the
// value is written into `scratch` and the view is into it.
std::optional<std::string_view> json_string_after_key(std::string_view line, size_t after_key,
                                                      std::string& scratch);

// The first double quote or backslash of `line` at or after `pos`, else the
// line's size.
size_t quote_or_backslash(std::string_view line, size_t pos);

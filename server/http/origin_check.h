#pragma once
// Control requests (start, stop, restart) from a web page of another site are
// refused: any page the operator visits could otherwise make the browser POST
// to the station. Scripts and old clients that send neither header pass.
#include <optional>
#include <string>
#include <string_view>

// Header names and schemes compare without regard to ASCII case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The value of the first header with this name (compared without regard to
// case), leading and trailing blanks removed; nothing when absent. Looks only
// at the head: the lines after the request line up to the first empty line.
std::optional<std::string> header_value(const std::string& request_text, const std::string& name);

// True when the head ends in the received text (an empty line).
bool head_is_complete(const std::string& request_text);

// Nothing when the request may drive the station, else the reason to refuse:
// Sec-Fetch-Site must be "same-origin" or "none"; without it, an Origin must
// name the same host and port as the Host header.
std::optional<std::string> cross_site_refusal(const std::string& request_text);

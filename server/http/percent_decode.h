#pragma once
// Percent-decoding of one query value: "%2F" is "/", "%00" a NUL byte. A "%"
// without two hexadecimal digits after it stays as it is; "+" stays "+".
#include <string>
#include <string_view>

std::string percent_decode(std::string_view text);

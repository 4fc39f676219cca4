#pragma once
// Whatever a sonde sent reaches the answers as well-formed UTF-8: strict
// JSON and XML readers refuse the whole answer for one stray byte.
#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF, not U+FFFE or U+FFFF.
std::size_t utf8_length(std::string_view s, std::size_t i);

// The text with every byte that does not begin such a sequence replaced by
// U+FFFD; well-formed text is returned as it is.
std::string well_formed_utf8(std::string_view text);

extern const char kReplacementCharacter[];  // U+FFFD in UTF-8

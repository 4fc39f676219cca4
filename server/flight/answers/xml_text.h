#pragma once
// Text written into the XML downloads: whatever a sonde sent, escaped so the
// document stays well-formed.
#include <string>
#include <string_view>

// The text with & < > " ' escaped; bytes that are not well-formed UTF-8 and
// the control characters XML 1.0 cannot carry (all below 0x20 but tab, line
// feed and carriage return) become U+FFFD.
std::string xml_text(std::string_view text);

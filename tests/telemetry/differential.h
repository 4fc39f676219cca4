#pragma once

// Runs the library and the std::regex reference on the same input and describes any
// difference: in the frame (every member), in frame versus no frame, or in the exception
// raised. Shared by the differential test and the fuzz target.

#include <string>

#include "framereader.h"
#include "regex_oracle.h"

// Parses `line` with both readers (each keeps its own header state). Returns an empty
// text when both agree. `outcome`, when given, receives the reference's result: "frame",
// "no frame" or the exception raised.
std::string compareParse(FrameReader& library, RegexFrameReader& reference, const std::string& line,
                         std::string* outcome = nullptr);

// Looks `key` up in `line` with extractString and extractNumber of both.
std::string compareLookups(RegexFrameReader& reference, const std::string& line,
                           const std::string& key);

// The bytes of `s` with everything outside printable ASCII escaped, for messages.
std::string printable(const std::string& s);

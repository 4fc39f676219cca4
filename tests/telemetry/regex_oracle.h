#pragma once

// The line parser written with std::regex, one pattern per rule, exactly as the patterns
// define every match. It is the reference the library's hand-written scanners are compared
// with, in the tests and in the benchmark; it never goes into the library.
//
// std::regex (libstdc++) recurses once per byte of a match, so lines given to this class
// must stay short: about 2 KB is safe with the default stack.

#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "framereader.h"

class RegexFrameReader {
  public:
    enum class Patterns {
        CompilePerCall,  // every keyed lookup builds and compiles its patterns afresh
        CachePerKey,     // each key's patterns are compiled once per thread and kept
        // As CachePerKey, and a key that does not occur in the line is not searched for:
        // every pattern holds the key literally, so it could not match.
        CachePerKeySkipAbsent,
    };

    explicit RegexFrameReader(Patterns patterns = Patterns::CachePerKey) : patterns_(patterns) {}

    std::optional<TelemetryFrame> parseLine(const std::string& line, double source_value,
                                            const std::string& source_label);
    std::optional<std::string> extractString(const std::string& line, const std::string& key);
    std::optional<double> extractNumber(const std::string& line, const std::string& key);

  private:
    enum class Form { QuotedText, BareText, QuotedNumber, BareNumber };
    bool search(const std::string& line, Form form, const std::string& key, std::smatch& m);

    Patterns patterns_;
    std::string header_serial_;
    std::string header_type_;
    std::int32_t header_frame_ = -1;
};

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "radio/dsp/sample_reader.h"

// Runs a kind's decoder over bytes held in memory, as orva-decode would over a file, and reads the
// members of the lines it prints.
namespace radio::test {

std::vector<std::string> decodeBytes(const std::string& bytes, const dsp::InputFormat& format,
                                     const std::string& kind = "rs41",
                                     std::optional<double> offset_hz = std::nullopt);

// A member's value in a line of flat JSON (the decoders print nothing nested).
std::optional<double> jsonNumber(const std::string& line, const std::string& key);
std::optional<std::string> jsonText(const std::string& line, const std::string& key);

}  // namespace radio::test

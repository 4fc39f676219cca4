#pragma once

#include <optional>
#include <string>

#include "radio/dsp/sample_reader.h"

namespace radio {

// orva-decode's command line: <kind> [--iq] [--format s16|u8|f32] [-r RATE] [--offset HZ]
// [-f MHZ] [file|-].
struct Options {
    std::string kind;
    dsp::InputFormat input;
    std::optional<double> offset_hz;
    std::optional<double> freq_mhz;
    std::string file = "-";
    bool help = false;
};

// Fills `out` from the arguments; false with a one-line reason when they make no sense.
bool parseOptions(int argc, const char* const* argv, Options& out, std::string& error);

const char* usage();

}  // namespace radio

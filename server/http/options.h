#pragma once
// The command line of orva-web.
#include <cstdint>
#include <string>

inline constexpr const char* kUsage =
    "Usage: orva-web [-bind 0.0.0.0] [-port 8073] [-dir /path/to/orva]\n";

struct Options {
    std::string bind = "0.0.0.0";
    std::int32_t port = 8073;
    std::string base_dir;
    bool help = false;  // -h or -help: print the usage and end with status 0
};

// Reads the arguments after the program name. An option's value is taken
// whatever it looks like; an option without a value and unknown words are
// ignored; the later of two values wins; -h/-help ends the examination.
Options parse_options(int argc, char** argv, const std::string& default_dir);

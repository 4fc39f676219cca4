#include "radio/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace radio {
namespace {

bool parseNumber(const char* text, double& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return errno == 0 && *end == '\0' && std::isfinite(out);
}

}  // namespace

const char* usage() {
    return "usage: orva-decode <kind> [--iq] [--format s16|u8|f32] [-r RATE] [--offset HZ] "
           "[-f MHZ] [file|-]";
}

bool parseOptions(int argc, const char* const* argv, Options& out, std::string& error) {
    bool have_file = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                error = arg + " needs " + what;
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            out.help = true;
        } else if (arg == "--iq") {
            out.input.iq = true;
        } else if (arg == "--format") {
            const char* v = value("a sample format");
            if (!v) return false;
            const std::string f = v;
            if (f == "s16")
                out.input.format = dsp::SampleFormat::S16;
            else if (f == "u8")
                out.input.format = dsp::SampleFormat::U8;
            else if (f == "f32")
                out.input.format = dsp::SampleFormat::F32;
            else {
                error = "unknown sample format '" + f + "' (s16, u8 or f32)";
                return false;
            }
        } else if (arg == "-r") {
            const char* v = value("a sample rate");
            double rate;
            if (!v) return false;
            if (!parseNumber(v, rate) || rate != std::floor(rate) || rate < dsp::kMinRate ||
                rate > dsp::kMaxRate) {
                error = std::string("sample rate '") + v + "' is not a whole number of Hz from " +
                        "20000 to 2400000";
                return false;
            }
            out.input.rate = static_cast<uint32_t>(rate);
        } else if (arg == "--offset") {
            const char* v = value("a frequency in Hz");
            double hz;
            if (!v) return false;
            if (!parseNumber(v, hz)) {
                error = std::string("offset '") + v + "' is not a number of Hz";
                return false;
            }
            out.offset_hz = hz;
        } else if (arg == "-f") {
            const char* v = value("a frequency in MHz");
            double mhz;
            if (!v) return false;
            if (!parseNumber(v, mhz) || mhz <= 0) {
                error = std::string("frequency '") + v + "' is not a number of MHz";
                return false;
            }
            out.freq_mhz = mhz;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option '" + arg + "'";
            return false;
        } else if (out.kind.empty()) {
            out.kind = arg;
        } else if (!have_file) {
            out.file = arg;
            have_file = true;
        } else {
            error = "more than one input file";
            return false;
        }
    }
    if (out.help) return true;
    if (out.kind.empty()) {
        error = "no sonde kind given";
        return false;
    }
    return true;
}

}  // namespace radio

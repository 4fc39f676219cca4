// orva-decode: reads a sonde's signal (IQ or FM audio) and prints one JSON line per frame.
#include <cmath>
#include <cstdio>
#include <string>

#include "radio/auto_path.h"
#include "radio/kinds.h"
#include "radio/options.h"
#include "radio/signal_path.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "orva-decode: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    radio::Options options;
    std::string error;
    if (!radio::parseOptions(argc, argv, options, error)) return fail(error);
    if (options.help) {
        std::printf("%s\nkinds: %s\n", radio::usage(), radio::kindNames().c_str());
        return 0;
    }
    const bool automatic = options.kind == "auto";
    const radio::Kind* kind = radio::findKind(options.kind);
    if (!kind && !automatic)
        return fail("unknown sonde kind '" + options.kind + "' (" + radio::kindNames() + ")");
    std::FILE* in = options.file == "-" ? stdin : std::fopen(options.file.c_str(), "rb");
    if (!in) return fail("cannot open " + options.file);
    radio::dsp::SampleReader reader(in, options.input);
    if (!reader.open(error)) return fail(error);
    const auto& format = reader.format();
    if (options.offset_hz &&
        (!format.iq || std::fabs(*options.offset_hz) > format.rate / 2.0 - 8000))
        return fail("--offset needs IQ input and lies within +-(rate/2 - 8000) Hz");
    const radio::EmitLine print = [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    if (automatic) {
        radio::runAutoPath(reader, options, print);
        return 0;
    }
    auto sink = kind->makeReader(options, print);
    radio::runSignalPath(reader, kind->shape, options.offset_hz, *sink);
    return 0;
}

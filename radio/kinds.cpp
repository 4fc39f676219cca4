#include "radio/kinds.h"

#include <array>

#include "radio/dfm/frame_sink.h"
#include "radio/m10/frame_sink.h"
#include "radio/rs41/frame_layout.h"
#include "radio/rs41/frame_reader.h"

namespace radio {
namespace {

std::unique_ptr<SymbolSink> makeRs41(const Options& options, EmitLine emit) {
    rs41::FrameReader::Settings s;
    s.freq_mhz = options.freq_mhz;
    return std::make_unique<rs41::FrameReader>(s, std::move(emit));
}

std::unique_ptr<SymbolSink> makeDfm(const Options& options, EmitLine emit) {
    return std::make_unique<dfm::FrameSink>(options.freq_mhz, std::move(emit));
}

std::unique_ptr<SymbolSink> makeM10(const Options& options, EmitLine emit) {
    return std::make_unique<meteomodem::FrameSink>(meteomodem::ChipReader::Model::kM10,
                                                   options.freq_mhz, std::move(emit));
}

std::unique_ptr<SymbolSink> makeM20(const Options& options, EmitLine emit) {
    return std::make_unique<meteomodem::FrameSink>(meteomodem::ChipReader::Model::kM20,
                                                   options.freq_mhz, std::move(emit));
}

// DFM, M10 and M20 send Manchester chips: the signal path's symbols are chips. Their IQ is
// discriminated with each sample weighed by its power (weak signals' clicks weigh little). The
// 9600-baud kinds are discriminated at 48 kHz (five samples a chip), through a channel wide
// enough for their ±4.8 kHz swing, and clipped closer: near the discriminator's threshold their
// clicks otherwise outweigh a chip.
const std::array<Kind, 4> kKinds = {{
    {"rs41", SignalShape{rs41::kBaud, 8000.0, 1.0, 24000.0, 2.0, false, 0.7, 1.0, 4.0}, makeRs41},
    {"dfm", SignalShape{2500.0, 8000.0, 1.0, 24000.0, 2.0, true}, makeDfm},
    {"m10", SignalShape{9616.0, 24000.0, 1.0, 48000.0, 1.5, true}, makeM10},
    {"m20", SignalShape{9600.0, 24000.0, 1.0, 48000.0, 1.5, true}, makeM20},
}};

}  // namespace

const Kind* findKind(const std::string& name) {
    for (const Kind& k : kKinds)
        if (name == k.name) return &k;
    return nullptr;
}

std::string kindNames() {
    std::string names;
    for (const Kind& k : kKinds) names += (names.empty() ? "" : ", ") + std::string(k.name);
    return names + ", auto";
}

}  // namespace radio

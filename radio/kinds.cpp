#include "radio/kinds.h"

#include <array>

#include "radio/rs41/frame_layout.h"
#include "radio/rs41/frame_reader.h"

namespace radio {
namespace {

std::unique_ptr<SymbolSink> makeRs41(const Options& options, EmitLine emit) {
    rs41::FrameReader::Settings s;
    s.freq_mhz = options.freq_mhz;
    return std::make_unique<rs41::FrameReader>(s, std::move(emit));
}

const std::array<Kind, 1> kKinds = {{
    {"rs41", SignalShape{rs41::kBaud, 8000.0, 1.0}, makeRs41},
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
    return names;
}

}  // namespace radio

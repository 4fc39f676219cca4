#pragma once

#include <functional>
#include <memory>
#include <string>

#include "radio/options.h"
#include "radio/signal_path.h"
#include "radio/symbol_sink.h"

namespace radio {

using EmitLine = std::function<void(const std::string&)>;

// One sonde kind orva-decode reads: its name on the command line, its signal and its frame reader.
struct Kind {
    const char* name;
    SignalShape shape;
    std::unique_ptr<SymbolSink> (*makeReader)(const Options& options, EmitLine emit);
};

// Every kind, for the command line to choose from; null when the name is not one.
const Kind* findKind(const std::string& name);
std::string kindNames();

}  // namespace radio

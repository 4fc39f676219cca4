#include "radio/auto_path.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <memory>
#include <vector>

#include "radio/dsp/iq_frontend.h"
#include "radio/dsp/symbol_demod.h"

namespace radio {
namespace {

constexpr size_t kChunk = 4096;
const char* const kAutoKinds[] = {"rs41", "dfm", "m10", "m20"};

// One demodulator and the readers that take its symbols.
struct Branch {
    Branch(double rate, const SignalShape& shape)
        : demod(rate, settings(shape)), baud(shape.baud) {}
    static dsp::SymbolDemod::Settings settings(const SignalShape& shape) {
        dsp::SymbolDemod::Settings s;
        s.baud = shape.baud;
        s.matched_symbols = shape.matched_symbols;
        return s;
    }
    dsp::SymbolDemod demod;
    double baud;
    std::vector<std::unique_ptr<SymbolSink>> sinks;
    std::vector<float> soft;

    bool locked() const {
        for (const auto& sink : sinks)
            if (sink->locked()) return true;
        return false;
    }
    void push(const std::vector<float>& freq, const SignalInfo& info) {
        soft.clear();
        demod.push(freq.data(), freq.size(), soft);
        for (auto& sink : sinks) sink->push(soft.data(), soft.size(), info);
    }
};

std::vector<Branch> makeBranches(double rate, const Options& options, const EmitLine& emit) {
    std::vector<Branch> branches;
    branches.reserve(std::size(kAutoKinds));
    for (const char* name : kAutoKinds) {
        const Kind* kind = findKind(name);
        Branch* shared = nullptr;
        for (auto& b : branches)
            if (std::fabs(b.baud - kind->shape.baud) < 0.005 * b.baud) shared = &b;
        if (!shared) shared = &branches.emplace_back(rate, kind->shape);
        shared->sinks.push_back(kind->makeReader(options, emit));
    }
    return branches;
}

// The branch that reads frames, if one does.
Branch* lockedBranch(std::vector<Branch>& branches) {
    for (auto& b : branches)
        if (b.locked()) return &b;
    return nullptr;
}

void runIq(dsp::SampleReader& reader, const Options& options, const EmitLine& emit) {
    // One channel filter for all: the widest any kind needs.
    dsp::IqFrontend::Settings fs;
    fs.offset_hz = options.offset_hz;
    fs.channel_hz = 0;
    for (const char* name : kAutoKinds)
        fs.channel_hz = std::max(fs.channel_hz, findKind(name)->shape.channel_hz);
    dsp::IqFrontend front(reader.format().rate, fs);
    auto branches = makeBranches(front.outputRate(), options, emit);
    std::vector<std::complex<float>> iq(kChunk);
    std::vector<float> freq;
    SignalInfo info;
    while (size_t n = reader.readIq(iq.data(), iq.size())) {
        freq.clear();
        Branch* locked = lockedBranch(branches);
        front.setLocked(locked != nullptr);
        front.push(iq.data(), n, freq);
        if (locked) {
            locked->push(freq, info);
            // As for one kind: the tuning error measured while frames come goes to the mixer.
            if (locked->locked() && std::fabs(locked->demod.level()) > 150.0) {
                front.retune(locked->demod.level());
                locked->demod.shiftLevel(-locked->demod.level());
            }
            info.f_error_hz = front.offsetHz() + locked->demod.level();
        } else {
            info.f_error_hz = front.offsetHz();
            for (auto& b : branches) b.push(freq, info);
        }
    }
    for (auto& b : branches)
        for (auto& sink : b.sinks) sink->end(info);
}

void runAudio(dsp::SampleReader& reader, const Options& options, const EmitLine& emit) {
    auto branches = makeBranches(reader.format().rate, options, emit);
    std::vector<float> audio(kChunk);
    SignalInfo info;
    while (size_t n = reader.readAudio(audio.data(), audio.size())) {
        const std::vector<float> samples(audio.begin(), audio.begin() + n);
        if (Branch* locked = lockedBranch(branches)) {
            locked->push(samples, info);
            continue;
        }
        for (auto& b : branches) b.push(samples, info);
    }
    for (auto& b : branches)
        for (auto& sink : b.sinks) sink->end(info);
}

}  // namespace

void runAutoPath(dsp::SampleReader& reader, const Options& options, const EmitLine& emit) {
    if (reader.format().iq)
        runIq(reader, options, emit);
    else
        runAudio(reader, options, emit);
}

}  // namespace radio

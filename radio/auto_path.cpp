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
        s.clip = shape.clip;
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

// Kinds of about the same baud share a branch.
void addKind(std::vector<Branch>& branches, double rate, const Kind& kind, const Options& options,
             const EmitLine& emit) {
    Branch* shared = nullptr;
    for (auto& b : branches)
        if (std::fabs(b.baud - kind.shape.baud) < 0.005 * b.baud) shared = &b;
    if (!shared) shared = &branches.emplace_back(rate, kind.shape);
    shared->sinks.push_back(kind.makeReader(options, emit));
}

std::vector<Branch> makeBranches(double rate, const Options& options, const EmitLine& emit) {
    std::vector<Branch> branches;
    branches.reserve(std::size(kAutoKinds));
    for (const char* name : kAutoKinds) addKind(branches, rate, *findKind(name), options, emit);
    return branches;
}

// The branch that reads frames, if one does.
Branch* lockedBranch(std::vector<Branch>& branches) {
    for (auto& b : branches)
        if (b.locked()) return &b;
    return nullptr;
}

// IQ: kinds of the same channel width share a front end (a narrow channel keeps a slow kind's
// sensitivity), and its branches.
struct Path {
    Path(double rate, const dsp::IqFrontend::Settings& settings)
        : channel_hz(settings.channel_hz), front(rate, settings) {}
    double channel_hz;
    dsp::IqFrontend front;
    std::vector<Branch> branches;
    std::vector<float> freq;
};

void runIq(dsp::SampleReader& reader, const Options& options, const EmitLine& emit) {
    std::vector<std::unique_ptr<Path>> paths;
    for (const char* name : kAutoKinds) {
        const Kind& kind = *findKind(name);
        Path* path = nullptr;
        for (auto& p : paths)
            if (p->channel_hz == kind.shape.channel_hz) path = p.get();
        if (!path) {
            dsp::IqFrontend::Settings fs;
            fs.offset_hz = options.offset_hz;
            fs.channel_hz = kind.shape.channel_hz;
            fs.min_rate_hz = kind.shape.min_rate_hz;
            fs.power_weighted = kind.shape.power_weighted;
            paths.push_back(std::make_unique<Path>(reader.format().rate, fs));
            path = paths.back().get();
            path->branches.reserve(std::size(kAutoKinds));
        }
        addKind(path->branches, path->front.outputRate(), kind, options, emit);
    }
    std::vector<std::complex<float>> iq(kChunk);
    SignalInfo info;
    while (size_t n = reader.readIq(iq.data(), iq.size())) {
        Path* locked_path = nullptr;
        Branch* locked = nullptr;
        for (auto& p : paths)
            if ((locked = lockedBranch(p->branches))) {
                locked_path = p.get();
                break;
            }
        for (auto& p : paths) {
            if (locked_path && p.get() != locked_path) continue;
            p->freq.clear();
            p->front.setLocked(locked != nullptr);
            p->front.push(iq.data(), n, p->freq);
            if (!locked) {
                info.f_error_hz = p->front.offsetHz();
                for (auto& b : p->branches) b.push(p->freq, info);
                continue;
            }
            locked->push(p->freq, info);
            // As for one kind: the tuning error measured while frames come goes to the mixer.
            if (locked->locked() && std::fabs(locked->demod.level()) > 150.0) {
                p->front.retune(locked->demod.level());
                locked->demod.shiftLevel(-locked->demod.level());
            }
            info.f_error_hz = p->front.offsetHz() + locked->demod.level();
        }
    }
    for (auto& p : paths)
        for (auto& b : p->branches)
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

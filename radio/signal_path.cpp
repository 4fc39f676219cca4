#include "radio/signal_path.h"

#include <cmath>
#include <complex>
#include <vector>

#include "radio/dsp/iq_frontend.h"
#include "radio/dsp/symbol_demod.h"

namespace radio {
namespace {

constexpr size_t kChunk = 4096;

dsp::SymbolDemod::Settings demodSettings(const SignalShape& shape) {
    dsp::SymbolDemod::Settings s;
    s.baud = shape.baud;
    s.matched_symbols = shape.matched_symbols;
    s.clip = shape.clip;
    return s;
}

dsp::SymbolDemod::Settings audioDemodSettings(const SignalShape& shape) {
    dsp::SymbolDemod::Settings s = demodSettings(shape);
    if (shape.audio_matched_symbols > 0.0) s.matched_symbols = shape.audio_matched_symbols;
    s.lowpass_baud = shape.audio_lowpass_baud;
    if (shape.audio_clip > 0.0) s.clip = shape.audio_clip;
    return s;
}

void runIq(dsp::SampleReader& reader, const SignalShape& shape, std::optional<double> offset_hz,
           SymbolSink& sink) {
    dsp::IqFrontend::Settings fs;
    fs.channel_hz = shape.channel_hz;
    fs.offset_hz = offset_hz;
    fs.min_rate_hz = shape.min_rate_hz;
    fs.power_weighted = shape.power_weighted;
    dsp::IqFrontend front(reader.format().rate, fs);
    dsp::SymbolDemod demod(front.outputRate(), demodSettings(shape));
    std::vector<std::complex<float>> iq(kChunk);
    std::vector<float> freq, soft;
    SignalInfo info;
    while (size_t n = reader.readIq(iq.data(), iq.size())) {
        freq.clear();
        soft.clear();
        front.setLocked(sink.locked());
        front.push(iq.data(), n, freq);
        demod.push(freq.data(), freq.size(), soft);
        // The mean frequency left after mixing is the tuning error: taken into the mixer
        // while frames come, so the channel filter stays centred.
        if (sink.locked() && std::fabs(demod.level()) > 150.0) {
            front.retune(demod.level());
            demod.shiftLevel(-demod.level());
        }
        info.f_error_hz = front.offsetHz() + demod.level();
        sink.push(soft.data(), soft.size(), info);
    }
    sink.end(info);
}

void runAudio(dsp::SampleReader& reader, const SignalShape& shape, SymbolSink& sink) {
    dsp::SymbolDemod demod(reader.format().rate, audioDemodSettings(shape));
    std::vector<float> audio(kChunk), soft;
    SignalInfo info;
    while (size_t n = reader.readAudio(audio.data(), audio.size())) {
        soft.clear();
        demod.push(audio.data(), n, soft);
        sink.push(soft.data(), soft.size(), info);
    }
    sink.end(info);
}

}  // namespace

void runSignalPath(dsp::SampleReader& reader, const SignalShape& shape,
                   std::optional<double> offset_hz, SymbolSink& sink) {
    if (reader.format().iq)
        runIq(reader, shape, offset_hz, sink);
    else
        runAudio(reader, shape, sink);
}

}  // namespace radio

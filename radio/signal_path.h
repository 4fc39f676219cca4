#pragma once

#include <optional>

#include "radio/dsp/sample_reader.h"
#include "radio/symbol_sink.h"

namespace radio {

// How one sonde kind's signal is received: the same path serves every FSK kind.
struct SignalShape {
    double baud = 4800.0;
    double channel_hz = 12000.0;   // two-sided width of the IQ channel filter
    double matched_symbols = 1.0;  // the matched filter's length, in symbols
    double min_rate_hz = 24000.0;  // the least rate the IQ channel is discriminated at
    double clip = 2.0;             // the demodulator's clip, in symbol sizes
    bool power_weighted = false;   // the IQ discriminator weighs samples by their power
    // FM audio comes from a receiver's channel, wider than ours, with more of the discriminator's
    // noise and clicks: a low-pass, a shorter matched filter and a looser clip may serve it better.
    double audio_matched_symbols = 0.0;  // 0: matched_symbols
    double audio_lowpass_baud = 0.0;     // 0: none
    double audio_clip = 0.0;             // times the symbols' size; 0: clip
};

// Reads the whole input and hands its soft symbols to `sink`: IQ through the front end (offset
// searched, or `offset_hz`), audio as it is.
void runSignalPath(dsp::SampleReader& reader, const SignalShape& shape,
                   std::optional<double> offset_hz, SymbolSink& sink);

}  // namespace radio

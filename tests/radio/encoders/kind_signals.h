#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fsk_modulator.h"

namespace radio::test {

// A few seconds of one kind's transmission from known values: its chips, how fast they go, and
// what each second or frame must come out as.
struct KindSignal {
    std::string kind;  // as orva-decode names it
    double chip_rate = 0;
    double deviation_hz = 0;
    // The channel an FM receiver set for this kind passes to its discriminator (audio input).
    double audio_channel_hz = kAudioChannelHz;
    std::vector<uint8_t> chips;
    struct Expected {
        std::string datetime;
        double lat, lon, alt;
    };
    std::vector<Expected> frames;
    std::string serial;  // once complete
};

KindSignal dfm_signal(int seconds);
KindSignal m10_signal(int frames);
KindSignal m20_signal(int frames);

// The signal as orva-decode reads it: 48 kHz IQ (f32) or FM audio (s16), with Eb/N0 counted per
// data bit (two chips). The signal sits carrier_hz off the centre and its clock runs clock_ppm
// fast; a second of meaningless chips comes first, a quarter of one after.
struct Channel {
    double ebn0_db = 30;
    double clock_ppm = 0;
    double carrier_hz = 0;
    bool audio = false;
    bool invert = false;
    uint32_t seed = 1;
};
std::string transmit(const KindSignal& signal, const Channel& channel);

}  // namespace radio::test

#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A FSK/GFSK transmitter and channel for the decoders' tests and benchmarks: bits at a baud, a
// Gaussian-shaped frequency (or plain rectangular), a symbol clock that runs fast or slow, a
// carrier off the centre, white noise at a given Eb/N0, and the result as raw IQ in each sample
// format, as FM audio, or as a WAV file.
namespace radio::test {

struct FskSettings {
    double baud = 4800.0;
    double bt = 0.5;               // Gaussian filter's bandwidth-time product; 0 for plain FSK
    double deviation_hz = 2400.0;  // a 1 bit sends +deviation
    double sample_rate = 48000.0;
    double clock_ppm = 0.0;   // positive: the sender's symbol clock runs fast
    double carrier_hz = 0.0;  // the signal's offset from the centre
    double amplitude = 0.4;   // of the carrier, full scale 1
    // Noise with Eb = carrier power / baud and N0 = the total complex noise power / sample rate.
    std::optional<double> ebn0_db;
    uint32_t seed = 1;
};

// Complex baseband samples of `bits` (0/1, in the order sent).
std::vector<std::complex<float>> modulate(const std::vector<uint8_t>& bits, const FskSettings& s);

enum class IqFormat { S16, U8, F32 };

// Interleaved IQ bytes as a receiver writes them (clipped to full scale).
std::string iqBytes(const std::vector<std::complex<float>>& iq, IqFormat format);

// The channel an FM receiver passes to its discriminator: the noise outside it never reaches the
// audio. 12 kHz fits a sonde's signal (4800 baud, 2.4 kHz deviation).
constexpr double kAudioChannelHz = 12000.0;

// What an FM receiver makes of the IQ: the instantaneous frequency as mono s16, `full_scale_hz`
// at full scale; `invert` flips it, as some receive chains do.
std::string fmAudioS16(const std::vector<std::complex<float>>& iq, double sample_rate,
                       bool invert = false, double full_scale_hz = 10000.0,
                       double channel_hz = kAudioChannelHz);
// The same frequencies as unsigned 8-bit samples (for 8-bit WAV audio).
std::string fmAudioU8(const std::vector<std::complex<float>>& iq, double sample_rate,
                      bool invert = false, double full_scale_hz = 10000.0);

// A WAV header for `data_bytes` of PCM samples.
std::string wavHeader(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes);

}  // namespace radio::test

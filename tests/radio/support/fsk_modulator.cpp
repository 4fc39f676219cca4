#include "fsk_modulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace radio::test {
namespace {

std::vector<float> gaussianTaps(double bt, double sps) {
    if (bt <= 0) return {1.0f};
    const double sigma = std::sqrt(std::log(2.0)) / (2 * M_PI * bt) * sps;
    const int half = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> taps;
    double sum = 0;
    for (int i = -half; i <= half; ++i) {
        taps.push_back(static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma))));
        sum += taps.back();
    }
    for (float& t : taps) t = static_cast<float>(t / sum);
    return taps;
}

void put16(std::string& out, int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<int>(v & 0xFFFF));
    put16(out, static_cast<int>(v >> 16));
}

// A receiver's channel filter before its discriminator: windowed sinc, `width_hz` two-sided.
std::vector<std::complex<float>> channelFilter(const std::vector<std::complex<float>>& iq,
                                               double rate, double width_hz) {
    const int half = static_cast<int>(std::ceil(4.0 * rate / width_hz)) + 2;
    const double fc = width_hz / 2 / rate;
    std::vector<double> taps;
    double sum = 0;
    for (int i = -half; i <= half; ++i) {
        const double sinc = i == 0 ? 2 * fc : std::sin(2 * M_PI * fc * i) / (M_PI * i);
        taps.push_back(sinc * (0.54 + 0.46 * std::cos(M_PI * i / half)));
        sum += taps.back();
    }
    std::vector<std::complex<float>> out(iq.size());
    for (size_t n = 0; n < iq.size(); ++n) {
        std::complex<double> acc = 0;
        for (int i = -half; i <= half; ++i) {
            const long k = static_cast<long>(n) + i;
            if (k >= 0 && k < static_cast<long>(iq.size()))
                acc += taps[static_cast<size_t>(i + half)] / sum *
                       std::complex<double>(iq[static_cast<size_t>(k)]);
        }
        out[n] = std::complex<float>(acc);
    }
    return out;
}

std::vector<double> frequencies(const std::vector<std::complex<float>>& raw, double rate,
                                bool invert, double channel_hz = kAudioChannelHz) {
    const std::vector<std::complex<float>> iq = channelFilter(raw, rate, channel_hz);
    std::vector<double> f(iq.size(), 0.0);
    for (size_t i = 1; i < iq.size(); ++i) {
        const std::complex<float> d = iq[i] * std::conj(iq[i - 1]);
        f[i] = std::atan2(d.imag(), d.real()) * rate / (2 * M_PI) * (invert ? -1 : 1);
    }
    return f;
}

}  // namespace

std::vector<std::complex<float>> modulate(const std::vector<uint8_t>& bits, const FskSettings& s) {
    const double sps = s.sample_rate / s.baud;
    const double symbol_rate = s.baud * (1.0 + s.clock_ppm * 1e-6);
    const size_t n = static_cast<size_t>(bits.size() / symbol_rate * s.sample_rate);
    std::vector<float> nrz(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t k =
            std::min(bits.size() - 1, static_cast<size_t>(i / s.sample_rate * symbol_rate));
        nrz[i] = bits[k] ? 1.0f : -1.0f;
    }
    const std::vector<float> taps = gaussianTaps(s.bt, sps);
    const int half = static_cast<int>(taps.size() / 2);
    std::mt19937 rng(s.seed);
    double noise_sigma = 0.0;
    if (s.ebn0_db) {
        const double eb = s.amplitude * s.amplitude / s.baud;
        const double n0 = eb / std::pow(10.0, *s.ebn0_db / 10.0);
        noise_sigma = std::sqrt(n0 * s.sample_rate / 2.0);  // per component
    }
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<std::complex<float>> out(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double f = 0.0;
        for (int j = -half; j <= half; ++j) {
            const long idx =
                std::clamp<long>(static_cast<long>(i) + j, 0, static_cast<long>(n) - 1);
            f += taps[static_cast<size_t>(j + half)] * nrz[static_cast<size_t>(idx)];
        }
        phase += 2 * M_PI * (f * s.deviation_hz + s.carrier_hz) / s.sample_rate;
        phase = std::fmod(phase, 2 * M_PI);
        std::complex<double> x = std::polar(s.amplitude, phase);
        if (noise_sigma > 0) x += std::complex<double>(gauss(rng), gauss(rng)) * noise_sigma;
        out[i] = std::complex<float>(x);
    }
    return out;
}

std::string iqBytes(const std::vector<std::complex<float>>& iq, IqFormat format) {
    std::string out;
    for (const auto& z : iq) {
        for (float v : {z.real(), z.imag()}) {
            v = std::clamp(v, -1.0f, 1.0f);
            switch (format) {
                case IqFormat::U8:
                    out += static_cast<char>(std::lround(v * 127.5f + 127.5f));
                    break;
                case IqFormat::S16:
                    put16(out, static_cast<int>(std::lround(v * 32767.0f)));
                    break;
                case IqFormat::F32: {
                    char b[4];
                    std::memcpy(b, &v, 4);
                    out.append(b, 4);
                    break;
                }
            }
        }
    }
    return out;
}

std::string fmAudioS16(const std::vector<std::complex<float>>& iq, double sample_rate, bool invert,
                       double full_scale_hz, double channel_hz) {
    std::string out;
    for (double f : frequencies(iq, sample_rate, invert, channel_hz))
        put16(out, static_cast<int>(std::lround(std::clamp(f / full_scale_hz, -1.0, 1.0) * 32767)));
    return out;
}

std::string fmAudioU8(const std::vector<std::complex<float>>& iq, double sample_rate, bool invert,
                      double full_scale_hz) {
    std::string out;
    for (double f : frequencies(iq, sample_rate, invert))
        out += static_cast<char>(std::lround(std::clamp(f / full_scale_hz, -1.0, 1.0) * 127 + 128));
    return out;
}

std::string wavHeader(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes) {
    std::string h = "RIFF";
    put32(h, 36 + data_bytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * channels * bits / 8);
    put16(h, channels * bits / 8);
    put16(h, bits);
    h += "data";
    put32(h, data_bytes);
    return h;
}

}  // namespace radio::test

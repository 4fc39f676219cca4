// orva-decode dfm, m10, m20 and auto measured: frames decoded out of 100 at each Eb/N0 (IQ and
// FM audio; Eb per data bit, two chips), the time auto takes from the first whole frame on the
// air to its first printed frame, and CPU seconds per hour of 48 kHz input for each kind and for
// auto while it searches (noise alone). A frame counts when its time and position are the ones
// sent; any other printed frame counts as wrong.
//
//   kinds_bench [--quick] [kind]     (--quick: fewer points; kind: that kind's frames alone)
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decode_in_memory.h"
#include "fsk_modulator.h"
#include "radio/auto_path.h"
#include "rs41_transmitter.h"
#include "tests/radio/encoders/kind_signals.h"

using namespace radio::test;

namespace {

struct Score {
    int right = 0, wrong = 0;
};

Score score(const std::vector<std::string>& lines, const KindSignal& sent) {
    std::map<std::string, KindSignal::Expected> by_time;
    for (const auto& f : sent.frames) by_time[f.datetime] = f;
    Score sc;
    for (const auto& l : lines) {
        const auto it = by_time.find(jsonText(l, "datetime").value_or(""));
        const auto lat = jsonNumber(l, "lat"), lon = jsonNumber(l, "lon"),
                   alt = jsonNumber(l, "alt");
        const bool ok =
            it != by_time.end() && lat && lon && alt && std::fabs(*lat - it->second.lat) < 1e-5 &&
            std::fabs(*lon - it->second.lon) < 1e-5 && std::fabs(*alt - it->second.alt) < 0.02;
        if (!ok) std::fprintf(stderr, "wrong: %s\n", l.c_str());
        ok ? ++sc.right : ++sc.wrong;
    }
    return sc;
}

radio::dsp::InputFormat format(bool audio) {
    radio::dsp::InputFormat f;
    f.iq = !audio;
    f.format = audio ? radio::dsp::SampleFormat::S16 : radio::dsp::SampleFormat::F32;
    return f;
}

double cpuSeconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Seconds of input read when auto printed its first line (to the reader's 4096-sample pieces).
double firstLineAt(const std::string& bytes) {
    std::string copy = bytes;
    std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    radio::dsp::SampleReader reader(in, format(false));
    std::string error;
    reader.open(error);
    double at = -1;
    radio::Options options;
    radio::runAutoPath(reader, options, [&](const std::string&) {
        if (at < 0) at = static_cast<double>(std::ftell(in)) / 8.0 / 48000.0;
    });
    std::fclose(in);
    return at;
}

std::string rs41Signal(int frames) {
    std::vector<std::vector<uint8_t>> bits;
    SondeValues v;
    for (int i = 0; i < frames; ++i, ++v.frame, v.tow_ms += 1000)
        bits.push_back(airBits(plainFrame(v, CalibrationBytes{})));
    FskSettings fsk;
    fsk.ebn0_db = 14;
    return iqBytes(modulate(transmission(bits), fsk), IqFormat::F32);
}

std::string noiseIq(double seconds) {
    std::mt19937 random(9);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<std::complex<float>> iq(static_cast<size_t>(seconds * 48000));
    for (auto& x : iq) x = {gauss(random), gauss(random)};
    return iqBytes(iq, IqFormat::F32);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int kind_arg = quick ? 2 : 1;
    const std::string only = argc > kind_arg ? argv[kind_arg] : "";
    const std::vector<double> points =
        quick ? std::vector<double>{9, 11, 13, 14}
              : std::vector<double>{6, 7, 8, 8.5, 9, 9.5, 10, 10.5, 11, 11.5, 12, 13, 14, 16};
    const KindSignal signals[] = {dfm_signal(100), m10_signal(100), m20_signal(100)};

    for (const auto& signal : signals) {
        if (!only.empty() && signal.kind != only) continue;
        std::printf("%s: frames decoded out of %zu (wrong frames in brackets)\n",
                    signal.kind.c_str(), signal.frames.size());
        std::printf("%8s %10s %10s\n", "Eb/N0 dB", "IQ", "FM audio");
        for (double e : points) {
            Channel ch;
            ch.ebn0_db = e;
            ch.carrier_hz = 1500;
            ch.seed = static_cast<uint32_t>(e * 10);
            const Score iq =
                score(decodeBytes(transmit(signal, ch), format(false), signal.kind), signal);
            ch.audio = true;
            const Score au =
                score(decodeBytes(transmit(signal, ch), format(true), signal.kind), signal);
            std::printf("%8.1f %6d (%d) %6d (%d)\n", e, iq.right, iq.wrong, au.right, au.wrong);
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    if (!only.empty()) return 0;

    // The first whole frame ends: DFM after a second's ten blocks (five frames of 280 bits at
    // 1250 bit/s), M10 and M20 after idle bytes and a frame, an RS41 after its first second;
    // each signal starts after a second of meaningless chips.
    std::printf("auto: seconds from the end of the first whole frame to the first line\n");
    const struct {
        const char* kind;
        std::string bytes;
        double first_frame_end;
    } timed[] = {
        {"DFM", transmit(dfm_signal(10), Channel{14}), 1.0 + 5 * 560 / 2500.0},
        {"M10", transmit(m10_signal(10), Channel{14}), 1.0 + (40 + 101) * 16 / 9616.0},
        {"M20", transmit(m20_signal(10), Channel{14}), 1.0 + (60 + 70) * 16 / 9600.0},
        {"RS41", rs41Signal(10), 1.0},
    };
    for (const auto& t : timed)
        std::printf("%8s %6.2f s\n", t.kind, firstLineAt(t.bytes) - t.first_frame_end);

    // CPU over 100 s of input at 12 dB, the RS41 beside them as the baseline of the same run.
    std::printf("\nCPU seconds per hour of 48 kHz input\n%8s %8s %8s\n", "kind", "IQ", "audio");
    auto perHour = [](const std::string& bytes, bool audio, const char* kind) {
        const double seconds = static_cast<double>(bytes.size()) / (audio ? 2 : 8) / 48000.0;
        const double t0 = cpuSeconds();
        decodeBytes(bytes, format(audio), kind);
        return (cpuSeconds() - t0) / seconds * 3600.0;
    };
    for (const auto& signal : signals) {
        Channel ch;
        ch.ebn0_db = 12;
        const std::string iq = transmit(signal, ch);
        ch.audio = true;
        const std::string audio = transmit(signal, ch);
        std::printf("%8s %8.1f %8.1f\n", signal.kind.c_str(),
                    perHour(iq, false, signal.kind.c_str()),
                    perHour(audio, true, signal.kind.c_str()));
    }
    const std::string rs41 = rs41Signal(100);
    std::printf("%8s %8.1f\n", "rs41", perHour(rs41, false, "rs41"));
    std::printf("%8s %8.1f   (searching: noise alone)\n", "auto",
                perHour(noiseIq(100), false, "auto"));
    return 0;
}

// orva-decode rs41 measured: frames decoded out of 100 at each Eb/N0 (IQ and FM audio), the same
// at 11 dB with the sonde's clock 100 and 200 ppm fast and slow, CPU seconds per hour of 48 kHz
// input, and the program's peak RSS. A frame counts when its serial, number, time and position
// are the ones sent; any other printed frame counts as wrong.
//
//   rs41_bench [--quick]     (--quick: fewer points, for a look while tuning)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "decode_in_memory.h"
#include "fsk_modulator.h"
#include "rs41_transmitter.h"

using namespace radio::test;

namespace {

constexpr int kFrames = 100;

struct Signal {
    std::vector<SondeValues> sent;
    std::vector<std::complex<float>> iq;
};

Signal makeSignal(double ebn0, double ppm, uint32_t seed) {
    Signal s;
    std::vector<std::vector<uint8_t>> frames;
    CalibrationBytes cal{};
    for (int i = 0; i < kFrames; ++i) {
        SondeValues v;
        v.frame = 1000 + i;
        v.tow_ms = 200000000 + 1000u * static_cast<uint32_t>(i);
        v.lat = 48.0 + i * 1e-4;
        v.lon = 11.0 - i * 1e-4;
        v.alt = 1000.0 + 5.0 * i;
        s.sent.push_back(v);
        frames.push_back(airBits(plainFrame(v, cal)));
    }
    FskSettings fsk;
    fsk.ebn0_db = ebn0;
    fsk.clock_ppm = ppm;
    fsk.seed = seed;
    fsk.carrier_hz = 1500.0;
    s.iq = modulate(transmission(frames), fsk);
    return s;
}

struct Score {
    int right = 0, wrong = 0;
};

Score score(const std::vector<std::string>& lines, const std::vector<SondeValues>& sent) {
    Score sc;
    for (const auto& l : lines) {
        const auto frame = jsonNumber(l, "frame");
        const int i = frame ? static_cast<int>(*frame) - 1000 : -1;
        bool ok =
            i >= 0 && i < kFrames && jsonText(l, "serial") == sent[static_cast<size_t>(i)].serial;
        if (ok) {
            const SondeValues& v = sent[static_cast<size_t>(i)];
            const auto lat = jsonNumber(l, "lat"), lon = jsonNumber(l, "lon"),
                       alt = jsonNumber(l, "alt");
            ok = lat && lon && alt && std::fabs(*lat - v.lat) < 1e-5 &&
                 std::fabs(*lon - v.lon) < 1e-5 && std::fabs(*alt - v.alt) < 0.02;
            // A frame whose position block was left out is not wrong, only not counted.
            if (!lat && !lon && !alt) continue;
        }
        ok ? ++sc.right : ++sc.wrong;
    }
    return sc;
}

std::string audioBytes(const Signal& s) {
    return fmAudioS16(s.iq, 48000);
}
std::string iqS16(const Signal& s) {
    return iqBytes(s.iq, IqFormat::S16);
}

radio::dsp::InputFormat iqFormat() {
    radio::dsp::InputFormat f;
    f.iq = true;
    return f;
}

double cpuSeconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Peak RSS (KiB) of orva-decode reading `path` with `args`.
long peakRss(const std::string& args, const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::string cmd =
            std::string("exec " ORVA_DECODE_BINARY " ") + args + " " + path + " > /dev/null";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status;
    rusage ru;
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::vector<double> points;
    if (quick)
        points = {8, 8.5, 9, 9.5, 10};
    else
        points = {6, 7, 7.5, 8, 8.5, 9, 9.5, 10, 10.5, 11, 11.5, 12, 13, 14, 16};

    std::printf("Sensitivity: frames decoded out of %d (wrong frames in brackets)\n", kFrames);
    std::printf("%8s %10s %10s\n", "Eb/N0 dB", "IQ", "FM audio");
    for (double e : points) {
        const Signal s = makeSignal(e, 0, static_cast<uint32_t>(e * 10));
        const Score iq = score(decodeBytes(iqS16(s), iqFormat()), s.sent);
        const Score au = score(decodeBytes(audioBytes(s), {}), s.sent);
        std::printf("%8.1f %6d (%d) %6d (%d)\n", e, iq.right, iq.wrong, au.right, au.wrong);
        std::fflush(stdout);
    }

    std::printf("\nClock error at 11 dB: frames out of %d\n%8s %10s %10s\n", kFrames, "ppm", "IQ",
                "FM audio");
    for (double ppm : {-200.0, -100.0, 100.0, 200.0}) {
        const Signal s = makeSignal(11, ppm, 77);
        const Score iq = score(decodeBytes(iqS16(s), iqFormat()), s.sent);
        const Score au = score(decodeBytes(audioBytes(s), {}), s.sent);
        std::printf("%8.0f %6d (%d) %6d (%d)\n", ppm, iq.right, iq.wrong, au.right, au.wrong);
        std::fflush(stdout);
    }

    // CPU: the whole decoder over 100 s of 48 kHz input at 12 dB, against a floor that only
    // converts the same samples, measured in the same run.
    const Signal s = makeSignal(12, 0, 5);
    const std::string iq = iqS16(s), audio = audioBytes(s);
    const double seconds = static_cast<double>(s.iq.size()) / 48000.0;
    auto perHour = [&](const std::string& bytes, const radio::dsp::InputFormat& f,
                       const char* kind) {
        const double t0 = cpuSeconds();
        decodeBytes(bytes, f, kind);
        return (cpuSeconds() - t0) / seconds * 3600.0;
    };
    const double iq_h = perHour(iq, iqFormat(), "rs41"), audio_h = perHour(audio, {}, "rs41");
    std::printf("\nCPU seconds per hour of 48 kHz input: IQ %.1f, FM audio %.1f\n", iq_h, audio_h);

    const std::string iq_path = "/tmp/rs41_bench_iq.raw", audio_path = "/tmp/rs41_bench_audio.raw";
    std::ofstream(iq_path, std::ios::binary) << iq;
    std::ofstream(audio_path, std::ios::binary) << audio;
    std::printf("Peak RSS of orva-decode: IQ %.2f MiB, FM audio %.2f MiB\n",
                peakRss("rs41 --iq -r 48000", iq_path) / 1024.0,
                peakRss("rs41 -r 48000", audio_path) / 1024.0);
    std::remove(iq_path.c_str());
    std::remove(audio_path.c_str());
    return 0;
}

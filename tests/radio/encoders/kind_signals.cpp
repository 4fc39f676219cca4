#include "tests/radio/encoders/kind_signals.h"

#include <cmath>
#include <random>

#include "radio/bits/datetime_text.h"
#include "radio/bits/manchester.h"
#include "radio/m10/chip_reader.h"
#include "radio/m10/gps_time.h"
#include "tests/radio/encoders/dfm_encoder.h"
#include "tests/radio/encoders/meteomodem_encoder.h"

namespace radio::test {
namespace {

// 9600-baud sondes swing ±4.8 kHz: a receiver set for them (rtl_fm -M fm at 48 kHz) passes a
// channel wider than the 12 kHz that fits the slower kinds.
constexpr double kFastAudioChannelHz = 24000.0;

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& chips) {
    to.insert(to.end(), chips.begin(), chips.end());
}

// Between frames the Meteomodem sondes send bits that mean nothing here: random ones.
void idle(std::vector<uint8_t>& chips, size_t bytes, std::mt19937& random) {
    std::vector<uint8_t> filler(bytes);
    for (auto& b : filler) b = static_cast<uint8_t>(random());
    append(chips, manchester_chips(filler.data(), filler.size()));
}

}  // namespace

KindSignal dfm_signal(int seconds) {
    KindSignal s;
    s.kind = "dfm";
    s.chip_rate = 2500;
    s.deviation_hz = 2000;
    s.serial = "DFM-514835";
    std::vector<dfm::DataBlock> data;
    for (int n = 0; n < seconds; ++n) {
        DfmSecond second;
        second.counter = n;
        second.satellites = 0xff;
        const int minute = (30 + n) / 60, sec = (30 + n) % 60;
        second.milliseconds = sec * 1000;
        second.lat = -345678901 + 1000 * n;
        second.lon = 1795000000 + 1000 * n;
        second.alt = 2500000 + 500 * n;
        second.vel_h = 1234;
        second.heading = 27000;
        second.vel_v = 500;
        second.year = 2025;
        second.month = 12;
        second.day = 31;
        second.hour = 23;
        second.minute = minute;
        const auto blocks = dfm_data_blocks(second);
        data.insert(data.end(), blocks.begin(), blocks.end());
        s.frames.push_back({datetime_text(2025, 12, 31, 23, minute, sec), second.lat * 1e-7,
                            second.lon * 1e-7, second.alt * 0.01});
    }
    const uint32_t meas[6] = {};
    const auto cycle = dfm_config_cycle(0xa, {0xc00070, 0xcdb131}, meas);
    std::vector<dfm::ConfigBlock> configs;
    while (configs.size() < data.size()) configs.insert(configs.end(), cycle.begin(), cycle.end());
    for (const auto& frame : dfm_frames(configs, data)) append(s.chips, manchester_encode(frame));
    return s;
}

KindSignal m10_signal(int frames) {
    KindSignal s;
    s.kind = "m10";
    s.chip_rate = 9616;
    s.deviation_hz = 4800;
    s.audio_channel_hz = kFastAudioChannelHz;
    s.serial = "310-2-11329";
    std::mt19937 random(5);
    for (int n = 0; n < frames; ++n) {
        M10Values v;
        v.week = 2400;
        v.time_of_week_ms = (3 * 86400 + 7 * 3600 + 30 * 60 + n) * 1000;
        v.lat = static_cast<int32_t>(std::lround(-33.5 / 360.0 * 4294967296.0)) + 1000 * n;
        v.lon = static_cast<int32_t>(std::lround(-70.25 / 360.0 * 4294967296.0));
        v.alt_mm = 15000000 + 5000 * n;
        v.sats = 8;
        v.vel_east = 1000;
        const uint8_t serial[5] = {0x02, 0x08, 0x3a, 0x31, 0x25};
        std::copy(serial, serial + 5, v.serial_bytes);
        const auto bytes = m10_frame(v);
        idle(s.chips, 40, random);
        append(s.chips, manchester_chips(bytes.data(), bytes.size()));
        const auto t = meteomodem::utc_from_gps(v.week, v.time_of_week_ms / 1000.0);
        s.frames.push_back({datetime_text(t.year, t.month, t.day, t.hour, t.minute, t.second),
                            v.lat * 360.0 / 4294967296.0, v.lon * 360.0 / 4294967296.0,
                            v.alt_mm / 1000.0});
    }
    idle(s.chips, 40, random);
    return s;
}

KindSignal m20_signal(int frames) {
    KindSignal s;
    s.kind = "m20";
    s.chip_rate = 9600;
    s.deviation_hz = 4800;
    s.audio_channel_hz = kFastAudioChannelHz;
    s.serial = "123-1-56629";
    std::mt19937 random(6);
    for (int n = 0; n < frames; ++n) {
        M20Values v;
        v.week = 2400;
        v.time_of_week_s = 6 * 86400 + 12 * 3600 + n;
        v.lat = 60123456 + 10 * n;
        v.lon = -1234567;
        v.alt_cm = 1234500 + 100 * n;
        v.counter = static_cast<uint8_t>(n);
        const uint8_t serial[3] = {0x7b, 0x35, 0xdd};
        std::copy(serial, serial + 3, v.serial_bytes);
        const auto bytes = m20_frame(v);
        idle(s.chips, 60, random);
        append(s.chips, manchester_chips(bytes.data(), bytes.size()));
        const auto t = meteomodem::utc_from_gps(v.week, v.time_of_week_s);
        s.frames.push_back({datetime_text(t.year, t.month, t.day, t.hour, t.minute, t.second),
                            v.lat * 1e-6, v.lon * 1e-6, v.alt_cm / 100.0});
    }
    idle(s.chips, 60, random);
    return s;
}

std::string transmit(const KindSignal& signal, const Channel& channel) {
    FskSettings fsk;
    fsk.baud = signal.chip_rate;
    fsk.bt = 0;
    fsk.deviation_hz = signal.deviation_hz;
    fsk.clock_ppm = channel.clock_ppm;
    fsk.carrier_hz = channel.carrier_hz;
    // Eb/N0 per chip is half that per data bit.
    fsk.ebn0_db = channel.ebn0_db - 10 * std::log10(2.0);
    fsk.seed = channel.seed;
    std::mt19937 random(channel.seed);
    std::vector<uint8_t> chips(static_cast<size_t>(signal.chip_rate));
    for (auto& chip : chips) chip = random() & 1;
    chips.insert(chips.end(), signal.chips.begin(), signal.chips.end());
    for (size_t i = 0; i < static_cast<size_t>(signal.chip_rate) / 4; ++i)
        chips.push_back(random() & 1);
    const auto iq = modulate(chips, fsk);
    if (channel.audio)
        return fmAudioS16(iq, fsk.sample_rate, channel.invert, 10000.0, signal.audio_channel_hz);
    return iqBytes(iq, IqFormat::F32);
}

}  // namespace radio::test

// The whole path of a channel with decoder = rs41: the stand-in rtl_fm plays
// the raw IQ of an RS41 that the tests' transmitter sends 3 kHz off the
// channel's frequency, the real orva-decode hears it, and the receiver logs
// its frames, the decoder's measured frequency error going into the offset
// cache. The same for a carrier the band scan finds (stand-in rtl_power),
// which orva-decode auto tells for an RS41.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "fsk_modulator.h"
#include "programs.h"
#include "rs41_transmitter.h"
#include "standins.h"
#include "temp_dir.h"
#include "test_emulator.h"

namespace {

using namespace radio::test;

// Four frames of one sonde as raw s16 IQ at 48 kHz, as rtl_fm -M raw writes
// it.
std::string sonde_iq(double carrier_hz) {
    CalibrationBytes cal{};
    SondeValues v;
    v.serial = "R7654321";
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 4; ++i) {
        v.frame = 200 + i;
        v.tow_ms += 1000;
        frames.push_back(airBits(plainFrame(v, cal)));
    }
    FskSettings fsk;
    fsk.carrier_hz = carrier_hz;
    fsk.ebn0_db = 20;
    // The radio goes on after the sonde: two seconds of silence, through
    // which the decoder's filters pass the last frame.
    return iqBytes(modulate(transmission(frames), fsk), IqFormat::S16) +
           std::string(2 * 48000 * 4, '\0');
}

constexpr const char* kNotHere =
    "the receiver's shell cannot start orva-decode built for another machine";

// The real orva-decode before the stand-ins' on PATH.
std::string decoder_path() {
    return std::string(ORVA_DECODE_DIR) + ":" + ORVA_SOURCE_DIR +
           "/tests/receiver/standins:/usr/bin:/bin";
}

TEST(RadioChannel, TheRealDecoderHearsTheStickThroughThePipeline) {
    if (test_is_emulated()) GTEST_SKIP() << kNotHere;
    TempDir tmp;
    tmp.write("station/config.ini", "[channel.1]\nfrequency_mhz = 403.5\ndecoder = rs41\n");
    tmp.write("radio/403500000.iq", sonde_iq(3000));
    StandIns standins(tmp / "radio", decoder_path());
    Program rx(ORVA_RECEIVER_BINARY, {"-d", tmp / "station"}, tmp / "receiver.out");

    ASSERT_TRUE(wait_until(
        [&] { return read_lines(tmp / "station/logs/sondes/R7654321.json").size() == 4; }, 30000))
        << tmp.read("station/logs/orva.log") << tmp.read("receiver.out");
    rx.signal(SIGTERM);
    EXPECT_EQ(rx.wait_exit(20000), 0);
    // The stick's error as the decoder measured it: the carrier's 3 kHz.
    const auto cache = read_lines(tmp / "station/offset_cache.txt");
    ASSERT_EQ(cache.size(), 3u) << tmp.read("station/offset_cache.txt");
    EXPECT_EQ(cache[2].substr(0, 27), "0           403.500        ");
    const int offset = std::stoi(cache[2].substr(27, 11));
    EXPECT_NEAR(offset, 3000, 100);
}

TEST(Scan, TheRealDecoderTellsTheCarrierFoundForAnRs41) {
    if (test_is_emulated()) GTEST_SKIP() << kNotHere;
    TempDir tmp;
    tmp.write("station/config.ini", "[scan]\nenabled = true\ndwell_s = 1\n");
    tmp.write("radio/carriers", "405.3 -60\n");
    tmp.write("radio/405300000.iq", sonde_iq(-2000));
    StandIns standins(tmp / "radio", decoder_path());
    Program rx(ORVA_RECEIVER_BINARY, {"-d", tmp / "station"}, tmp / "receiver.out");

    ASSERT_TRUE(wait_until(
        [&] { return read_lines(tmp / "station/logs/sondes/R7654321.json").size() == 4; }, 30000))
        << tmp.read("station/logs/orva.log") << tmp.read("receiver.out");
    EXPECT_NE(tmp.read("station/logs/orva.log").find("starting decoder channel 1 on 405.300 MHz"),
              std::string::npos);
    EXPECT_EQ(tmp.read("radio/rtl_fm.calls"), "-d 0 -p 0 -M raw -s 48000 -f 405300000 -\n");
    rx.signal(SIGTERM);
    EXPECT_EQ(rx.wait_exit(20000), 0);
}

}  // namespace

// A channel that names its decoder, run by orva-receiver: the pipeline it
// builds reaches stand-ins for rtl_fm and orva-decode on PATH
// (tests/receiver/standins), whose frames end in logs/sondes/<serial>.json,
// and a stop ends every member of the pipeline.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "programs.h"
#include "standins.h"
#include "temp_dir.h"

namespace {

std::string frame(int n) {
    return R"({"type":"RS41","subtype":"RS41-SG","serial":"T1234567","frame":)" +
           std::to_string(n) + R"(,"datetime":"2024-05-01T10:00:0)" + std::to_string(n) +
           R"(Z","lat":48.1,"lon":11.5,"alt":1200,"f_error_hz":-1400})";
}

TEST(RadioChannel, FramesOfTheBuiltPipelineReachTheSondeLog) {
    TempDir tmp;
    tmp.write("station/config.ini",
              "[channel.1]\nfrequency_mhz = 403.5\ndecoder = rs41\ndevice = 00000001\n"
              "ppm = -3\ngain = 30\n");
    tmp.mkdir("radio");
    // A sonde 5 kHz off the channel's frequency: still heard.
    tmp.write("radio/403505000.iq", frame(1) + "\n" + frame(2) + "\n" + frame(3) + "\n");
    StandIns standins(tmp / "radio");
    Program rx(ORVA_RECEIVER_BINARY, {"-d", tmp / "station"}, tmp / "receiver.out");

    EXPECT_TRUE(wait_until(
        [&] { return read_lines(tmp / "station/logs/sondes/T1234567.json").size() == 3; }, 20000))
        << tmp.read("station/logs/orva.log") << tmp.read("receiver.out");
    EXPECT_EQ(tmp.read("radio/rtl_fm.calls"),
              "-d 00000001 -p -3 -g 30.0 -M raw -s 48000 -f 403500000 -\n");
    EXPECT_NE(tmp.read("station/logs/orva.log").find("starting decoder channel 1 on 403.500 MHz"),
              std::string::npos);

    rx.signal(SIGTERM);
    EXPECT_EQ(rx.wait_exit(20000), 0);
    EXPECT_TRUE(wait_until([&] { return processes_in(tmp / "radio").empty(); }, 5000));
}

}  // namespace

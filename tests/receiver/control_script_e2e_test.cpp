// The station's control script, orva.sh, from outside: start runs the
// receiver with the channels of config.ini and names them, status answers
// in one line with 0 or 3, stop leaves nothing running, a config.ini the
// receiver cannot use fails the start with the receiver's message, and a
// receiver killed without its stop leaves no decoder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "programs.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string output;
};

// A station as the package lays it out: orva.sh a link to the installed
// script, the receiver in bin/ (this build's), config.ini.
struct Station {
    TempDir tmp;
    std::string dir = tmp / "station";

    explicit Station(const std::string& channels) {
        tmp.mkdir("station/bin");
        fs::create_symlink(ORVA_SOURCE_DIR "/receiver/orva.sh", dir + "/orva.sh");
        fs::copy_file(ORVA_DEMO_STATION_BIN "/orva-receiver", dir + "/bin/orva-receiver");
        tmp.write("station/config.ini", "[station]\ncallsign = N0CALL\n" + channels);
    }
    ~Station() {
        run("stop");
        for (const pid_t pid : processes_in(dir)) kill(pid, SIGKILL);
    }

    Result run(const std::string& action) const {
        const std::string command = "cd / && env -u ORVA_STATION -u ORVA_DEMO -u ORVA_RECEIVER '" +
                                    dir + "/orva.sh' " + action + " 2>&1";
        std::FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
        const int st = pclose(p);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
    }
    std::string log() const {
        std::ifstream in(dir + "/logs/orva.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string pid() const {
        std::ifstream in(dir + "/pidfiles/orva.pid");
        std::string pid;
        in >> pid;
        return pid;
    }
};

// A decoder with a child of its own in the background, running inside the
// station directory so that whatever is left of it is found there.
std::string channel(int n, const char* mhz) {
    return "[channel." + std::to_string(n) + "]\nfrequency_mhz = " + mhz +
           "\ncommand = cd \"$PWD\" && echo " + R"('{"id":"S100000)" + std::to_string(n) +
           R"(","lat":48.1,"lon":11.5,"alt":1200}'; sleep 60 & sleep 60)" + "\n";
}

TEST(ControlScript, StartStatusStopOfTheChannelsOfConfigIni) {
    Station st(channel(1, "403.5") + channel(2, "405.100") +
               "[channel.3]\nenabled = false\nfrequency_mhz = 1\ncommand = x\n");
    EXPECT_EQ(st.run("status").status, 3);

    Result r = st.run("start");
    ASSERT_EQ(r.status, 0) << r.output << st.log();
    const std::string pid = st.pid();
    EXPECT_EQ(r.output,
              "channel 1: 403.500 MHz\nchannel 2: 405.100 MHz\nstarted (pid " + pid + ")\n");
    r = st.run("status");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "running (pid " + pid + ")\n");
    r = st.run("start");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "already running (pid " + pid + ")\n");
    EXPECT_TRUE(
        wait_until([&] { return fs::exists(st.dir + "/logs/sondes/S1000002.json"); }, 10000));

    r = st.run("stop");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "stopped (pid " + pid + ")\n");
    EXPECT_TRUE(processes_in(st.dir).empty());
    r = st.run("status");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "stopped\n");
    EXPECT_NE(st.log().find("receiver stopped (2 frames)"), std::string::npos) << st.log();

    r = st.run("restart");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("started (pid "), std::string::npos) << r.output;
    EXPECT_EQ(st.run("status").status, 0);
}

TEST(ControlScript, AConfigIniTheReceiverCannotUseFailsTheStart) {
    Station st("[channel.1]\nfrequency_mhz = 403.5\n");
    const Result r = st.run("start");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output,
              "orva-receiver: config.ini line 3: [channel.1] has no command (or decoder)\n");
    EXPECT_EQ(st.run("status").status, 3);
    EXPECT_TRUE(processes_in(st.dir).empty());
}

// After a receiver killed outright (out of memory, say), its decoders still
// run: stop ends them, and so does the next start before it starts anew.
TEST(ControlScript, NoDecoderOutlivesAKilledReceiver) {
    Station st(channel(1, "403.5"));
    ASSERT_EQ(st.run("start").status, 0);
    kill(std::stoi(st.pid()), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return st.run("status").status == 3; }, 5000));
    EXPECT_FALSE(processes_in(st.dir).empty());

    Result r = st.run("start");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(st.log().find("stopping decoder channel 1 (found not running)"), std::string::npos)
        << st.log();
    kill(std::stoi(st.pid()), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return st.run("status").status == 3; }, 5000));
    r = st.run("stop");
    EXPECT_EQ(r.output, "not running\n");
    EXPECT_TRUE(wait_until([&] { return processes_in(st.dir).empty(); }, 5000));
}

}  // namespace

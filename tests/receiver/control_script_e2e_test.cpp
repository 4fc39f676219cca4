// The station's control script, orva.sh, from outside: start runs the
// receiver with the channels of config.ini and names them, status answers
// in one line with 0 or 3, stop leaves nothing running, a config.ini the
// receiver cannot use fails the start with the receiver's message, a
// receiver killed without its stop leaves no decoder behind, and no process
// of anyone else is taken for the station's, whatever the pid file says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

    Result run(const std::string& action, const std::string& env = "") const {
        const std::string command = "cd / && env -u ORVA_STATION -u ORVA_DEMO -u ORVA_RECEIVER " +
                                    env + " '" + dir + "/orva.sh' " + action + " 2>&1";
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
    EXPECT_TRUE(wait_until([&] { return processes_in(st.dir).empty(); }, 5000)) << st.log();
}

// Runs `script` under sh in a session of its own, in the background, in `dir`
// (outside the station); returns the number it writes to the file "out".
pid_t start_elsewhere(const TempDir& tmp, const std::string& script) {
    const std::string dir = tmp / "elsewhere";
    fs::create_directories(dir);
    fs::remove(dir + "/out");
    const std::string command =
        "cd '" + dir + "' && (setsid sh -c '" + script + "' </dev/null >/dev/null 2>&1 &)";
    if (std::system(command.c_str()) != 0) return -1;
    pid_t pid = -1;
    wait_until(
        [&] {
            std::ifstream in(dir + "/out");
            return static_cast<bool>(in >> pid);
        },
        5000);
    return pid;
}

bool alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

TEST(ControlScript, AimsOnlyAtTheStationsOwnProcesses) {
    Station st(channel(1, "403.5"));
    fs::create_directories(st.dir + "/pidfiles");
    const auto write_pid_file = [&](pid_t pid) {
        std::ofstream(st.dir + "/pidfiles/orva.pid") << pid << "\n";
    };
    struct Case {
        const char* what;
        const char* script;  // what the pid file names, started outside the station
        bool leader_stays;
    } cases[] = {
        // A session leader whose command line names the receiver.
        {"a look-alike", "echo $$ >out; exec sh -c \"sleep 300; :\" orva-receiver-notes.txt", true},
        // A session whose leader is gone, with a process of someone else's.
        {"a leaderless session", "sleep 300 & echo $$ >out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t named = start_elsewhere(st.tmp, c.script);
        ASSERT_GT(named, 1);
        std::vector<pid_t> theirs;
        ASSERT_TRUE(wait_until(
            [&] {
                theirs = processes_in(st.tmp / "elsewhere");
                const bool leader = std::find(theirs.begin(), theirs.end(), named) != theirs.end();
                return leader == c.leader_stays && !theirs.empty();
            },
            5000));
        write_pid_file(named);
        EXPECT_EQ(st.run("status").status, 3);
        Result r = st.run("stop");
        EXPECT_EQ(r.output, "not running\n");
        write_pid_file(named);
        r = st.run("start");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("started (pid "), std::string::npos) << r.output;
        EXPECT_EQ(st.run("stop").status, 0);
        for (const pid_t pid : theirs) {
            EXPECT_TRUE(alive(pid)) << pid << " was killed";
            kill(pid, SIGKILL);
        }
    }

    // A lock that cannot be had within the wait fails the start, clearly.
    const pid_t holder = start_elsewhere(
        st.tmp, "echo $$ >out; exec flock " + st.dir + "/pidfiles/control.lock sleep 30");
    ASSERT_GT(holder, 1);
    ASSERT_TRUE(wait_until(
        [&] {
            return std::system(("flock -n " + st.dir + "/pidfiles/control.lock true").c_str()) != 0;
        },
        5000));
    const Result r = st.run("start", "ORVA_LOCK_WAIT_S=1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("pidfiles/control.lock is held): try again later"), std::string::npos)
        << r.output;
    EXPECT_EQ(st.run("status").status, 3);
    kill(-holder, SIGKILL);  // flock and the sleep that holds the lock
}

}  // namespace

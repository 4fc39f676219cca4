// orva-receiver as a program: decoders of every line form on several
// channels, a decoder that ends by itself, a line with a number out of range,
// a clean stop of every decoder on SIGTERM and SIGINT, records that stay
// whole while two receivers append to the same log, the channels of
// config.ini, a config.ini it cannot use, and a full disk. What it wrote is read
// back the way orva-web reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "http_client.h"
#include "programs.h"
#include "server_process.h"
#include "station/channels.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Station {
    TempDir tmp;
    std::string dir = tmp / "station";
    Station() { tmp.mkdir("station"); }

    std::string path(const std::string& rel) const { return dir + "/" + rel; }
    std::string log() const { return read_text(path("logs/orva.log")); }
    std::size_t records(const std::string& serial) const {
        return read_lines(path("logs/sondes/" + serial + ".json")).size();
    }
    // A decoder command that runs inside the station directory, so that
    // whatever it leaves running is found there.
    std::string command(const std::string& body) const {
        return "cd '" + dir + "' || exit 1; " + body;
    }

    std::unique_ptr<Program> receiver(const std::vector<std::string>& channels,
                                      const std::string& pid_file = "", int pass_fd = -1) {
        std::vector<std::string> args{"-d", dir};
        if (!pid_file.empty()) args.insert(args.end(), {"-p", pid_file});
        for (const auto& c : channels) args.insert(args.end(), {"-c", c});
        return std::make_unique<Program>(ORVA_RECEIVER_BINARY, args, tmp / "receiver.out", pass_fd);
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Receiver, RecordsEveryLineFormAndStopsEveryDecoderOnSigterm) {
    Station st;
    const std::string decoder_lines[] = {
        R"({"type":"RS41","subtype":"RS41-SGP","id":"S1234567","frame":100,)"
        R"("datetime":"2024-05-01T10:00:00Z","lat":48.1,"lon":11.5,"alt":1200,"vel_v":5.1})",
        "type=DFM subtype=DFM17 serial=DFM-12345678 frame=7 lat=48.2 lon=11.6 alt=900.5 clb=-4.2",
        "[ 4711] (T7654321)  RS41-SGP",
        "  gps_lat: 48.3 lon: 11.7 alt: 15000 vH: 12.5 D: 90.0 vV: 5.0",
        "searching for a sync word",
        R"({"id":"S1234567","lat":48.1,"lon":11.5,"alt":1)" + std::string(400, '0') + "}",
        R"({"id":"../x","lat":1,"lon":2,"alt":3})",
        R"({"type":"RS41","subtype":"RS41-SGP","id":"S1234567","frame":101,)"
        R"("datetime":"2024-05-01T10:00:01Z","lat":48.1,"lon":11.5,"alt":1205})",
    };
    std::string printf_lines = "printf '%s\\n'";
    for (const auto& l : decoder_lines) printf_lines += " '" + l + "'";
    const std::string pid_file = st.path("receiver.pid");
    auto rx = st.receiver({"403.5:" + st.command(printf_lines + "; sleep 60"),
                           "405.1:" + st.command("echo 'no SDR found'; exit 3"),
                           // a pipeline member in the background: the stop must reach it too
                           "402.5:" + st.command("sleep 60 & sleep 60")},
                          pid_file);

    ASSERT_TRUE(wait_until(
        [&] {
            return st.records("S1234567") == 2 && st.records("_._x") == 1 &&
                   contains(st.log(), "stopping decoder channel 2");
        },
        20000))
        << st.log();
    std::string log = st.log();
    EXPECT_EQ(active_channels_from_log(log), "[\"1\",\"3\"]") << log;
    EXPECT_TRUE(contains(log, "starting decoder channel 2 on 405.100 MHz")) << log;
    EXPECT_TRUE(contains(log, "decoder channel 2 ended: no SDR found")) << log;
    EXPECT_TRUE(contains(log, "channel 1: line skipped, a number out of range (1 so far)")) << log;
    EXPECT_EQ(read_text(pid_file), std::to_string(rx->pid()) + "\n");

    rx->signal(SIGTERM);
    EXPECT_EQ(rx->wait_exit(20000), 0);
    EXPECT_TRUE(wait_until([&] { return processes_in(st.dir).empty(); }, 5000));
    log = st.log();
    EXPECT_EQ(active_channels_from_log(log), "[]") << log;
    EXPECT_TRUE(contains(log, "receiver stopped (5 frames)\n")) << log;
    EXPECT_FALSE(fs::exists(pid_file));

    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(st.path("logs/sondes"))) {
        ++files;
        for (const auto& line : read_lines(entry.path()))
            EXPECT_TRUE(is_json_object(line)) << entry.path() << ": " << line;
    }
    EXPECT_EQ(files, 4u);

    // What orva-web's radiosonde summary makes of it.
    RunningServer web(st.dir);
    const std::string sondes = http_request(web.port(), "GET", "/api/radiosondes").body;
    for (const char* part : {
             R"({"serial":"S1234567","type":"RS41-SGP","frames":2,)",
             R"("first_altitude":1200.0,"last_altitude":1205.0,)"
             R"("first_time":"2024-05-01T10:00:00Z","last_time":"2024-05-01T10:00:01Z",)",
             R"({"serial":"D12345678","type":"DFM17","frames":1,)",
             R"({"serial":"T7654321","type":"RS41","frames":1,)",
             R"("first_altitude":15000.0,"last_altitude":15000.0,)",
             R"({"serial":"_._x","type":"RS41","frames":1,)",
         })
        EXPECT_TRUE(contains(sondes, part)) << part << "\n" << sondes;
}

// The pipe of whoever started the receiver (a control script's caller
// waiting for its end) must not stay open with the receiver and its decoders.
TEST(Receiver, KeepsNoDescriptorItWasHanded) {
    Station st;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    auto rx = st.receiver({"403.5:" + st.command("sleep 60")}, "", p[1]);
    close(p[1]);
    pollfd in{p[0], POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, 10000), 1);
    char c;
    EXPECT_EQ(read(p[0], &c, 1), 0);
    close(p[0]);
    EXPECT_TRUE(
        wait_until([&] { return contains(st.log(), "starting decoder channel 1"); }, 10000));
    rx->signal(SIGTERM);
    EXPECT_EQ(rx->wait_exit(20000), 0);
}

TEST(Receiver, RecordsStayWholeWhileThreeReceiversAppendToOneLog) {
    Station st;
    // Records of about 7 KB, larger than any stdio buffer or atomic pipe
    // write, from three receivers whose decoders all begin at once.
    constexpr int kRecords = 400;
    const std::string decoder = st.command(
        "while [ ! -e go ]; do sleep 0.05; done; "
        "awk 'BEGIN { x = sprintf(\"%7000s\", \"\"); gsub(/ /, \"x\", x);"
        " for (i = 0; i < " +
        std::to_string(kRecords) +
        "; i++)"
        " printf \"{\\\"id\\\":\\\"S7654321\\\",\\\"lat\\\":1,\\\"lon\\\":2,\\\"alt\\\":%d,"
        "\\\"xdata\\\":\\\"%s\\\"}\\n\", i, x }'; sleep 60");
    std::vector<std::unique_ptr<Program>> receivers;
    for (int i = 0; i < 3; ++i) receivers.push_back(st.receiver({"403.5:" + decoder}));
    ASSERT_TRUE(wait_until([&] { return count(st.log(), "starting decoder channel") == 3; }, 20000))
        << st.log();
    std::ofstream(st.path("go")).close();

    ASSERT_TRUE(wait_until([&] { return st.records("S7654321") >= 3 * kRecords; }, 60000))
        << st.records("S7654321") << "\n"
        << st.log();
    for (auto& rx : receivers) rx->signal(SIGINT);
    for (auto& rx : receivers) EXPECT_EQ(rx->wait_exit(20000), 0);
    EXPECT_TRUE(wait_until([&] { return processes_in(st.dir).empty(); }, 5000));

    const auto lines = read_lines(st.path("logs/sondes/S7654321.json"));
    EXPECT_EQ(lines.size(), 3u * kRecords);
    std::vector<int> seen(kRecords, 0);
    for (const auto& line : lines) {
        ASSERT_TRUE(is_json_object(line)) << line.substr(0, 200);
        const auto alt = line.find("\"alt\":");
        ASSERT_NE(alt, std::string::npos);
        ++seen.at(std::stoi(line.substr(alt + 6)));
    }
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(seen[i], 3) << i;
}

TEST(Receiver, RunsTheChannelsOfConfigIniAndLogsWhatItDoesNotKnow) {
    Station st;
    const std::string frame = R"(echo '{"id":"S1234567","lat":48.1,"lon":11.5,"alt":1200}')";
    st.tmp.write("station/config.ini",
                 "[station]\ncallsign = N0CALL\n[tuner]\nstep = 5\n"
                 "[channel.1]\nfrequency_mhz = 403.5\ncommand = " +
                     st.command(frame + "; sleep 60") +
                     "\nsquelch = 40\n"
                     "[channel.2]\nfrequency_mhz = 405.1\nenabled = false\ncommand = " +
                     st.command("touch ran2") + "\n");
    auto rx = st.receiver({});
    ASSERT_TRUE(wait_until([&] { return st.records("S1234567") == 1; }, 20000)) << st.log();
    rx->signal(SIGTERM);
    EXPECT_EQ(rx->wait_exit(20000), 0);
    const std::string log = st.log();
    EXPECT_TRUE(contains(log, " config.ini line 4: unknown section [tuner], ignored\n")) << log;
    EXPECT_TRUE(
        contains(log, " config.ini line 8: unknown key \"squelch\" in [channel.1], ignored\n"))
        << log;
    EXPECT_TRUE(
        contains(log, "receiver started (pid " + std::to_string(rx->pid()) + ", 1 channels)"))
        << log;
    EXPECT_TRUE(contains(log, "starting decoder channel 1 on 403.500 MHz")) << log;
    EXPECT_FALSE(contains(log, "decoder channel 2")) << log;
    EXPECT_FALSE(fs::exists(st.path("ran2")));

    // -c replaces the file's channels, whatever they are.
    st.tmp.write("station/config.ini", "[channel.1]\nfrequency_mhz = bad\n");
    rx = st.receiver({"402.5:" + st.command(frame + "; sleep 60")});
    ASSERT_TRUE(wait_until([&] { return st.records("S1234567") == 2; }, 20000)) << st.log();
    rx->signal(SIGTERM);
    EXPECT_EQ(rx->wait_exit(20000), 0);
}

// One line on standard error and in the station log, status 2, and no
// decoder started, no pid file written.
TEST(Receiver, AConfigIniItCannotUseStartsNothing) {
    const struct {
        const char* name;
        const char* config;  // nullptr: no config.ini; CMD a decoder that leaves a trace
        std::string error;
    } cases[] = {
        {"missing command",
         "[channel.1]\nfrequency_mhz = 403.5\n[channel.2]\nfrequency_mhz = 405.1\ncommand = CMD\n",
         "config.ini line 1: [channel.1] has no command (or decoder)"},
        {"no channel",
         "[station]\ncallsign = N0CALL\n[channel.1]\nenabled = false\ncommand = CMD\n",
         "config.ini has no enabled channel: add a [channel.1] section with frequency_mhz and "
         "command"},
        {"no config.ini", nullptr, "cannot read STATION/config.ini: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station st;
        std::string error = c.error;
        if (const auto at = error.find("STATION"); at != std::string::npos)
            error.replace(at, 7, st.dir);
        if (c.config) {
            std::string config = c.config;
            config.replace(config.find("CMD"), 3, st.command("touch ran"));
            st.tmp.write("station/config.ini", config);
        }
        auto rx = st.receiver({}, st.path("orva.pid"));
        EXPECT_EQ(rx->wait_exit(20000), 2);
        EXPECT_EQ(read_text(st.tmp / "receiver.out"), "orva-receiver: " + error + "\n");
        const auto lines = read_lines(st.path("logs/orva.log"));
        ASSERT_EQ(lines.size(), 1u) << st.log();
        EXPECT_EQ(lines[0].substr(20), " receiver not started: " + error);
        EXPECT_FALSE(fs::exists(st.path("ran")));
        EXPECT_FALSE(fs::exists(st.path("orva.pid")));
    }
}

TEST(Receiver, ADecoderLineWithoutEndIsCutAndDecodingGoesOn) {
    // 5 MiB without a line feed, then the end of that line and a frame; the
    // decoder keeps running.
    Station st;
    auto rx = st.receiver(
        {"403.5:" +
         st.command("head -c 5242880 /dev/zero | tr '\\000' x; echo; "
                    R"(echo '{"id":"S1234567","frame":1,"lat":48.1,"lon":11.5,"alt":1200}'; )"
                    "sleep 60")},
        st.path("orva.pid"));
    ASSERT_TRUE(wait_until([&] { return st.records("S1234567") == 1; }, 20000)) << st.log();
    EXPECT_EQ(count(st.log(),
                    "channel 1: a decoder line longer than 1 MiB skipped, up to its end "
                    "(1 so far)"),
              1u)
        << st.log();
    EXPECT_EQ(rx->wait_exit(0), -1);
    rx->signal(SIGTERM);
    EXPECT_EQ(rx->wait_exit(20000), 0);
    EXPECT_TRUE(contains(st.log(), "stopping decoder channel 1 (1 frames)")) << st.log();
}

// A full disk, or a log at the file-size limit: no half record stays in the
// log, the receiver keeps decoding, and once there is room again the records
// are written again.
struct FullDisk {
    Station st;
    std::string sonde_log = st.path("logs/sondes/S1234567.json");
    std::unique_ptr<Program> rx;

    // A decoder that prints a frame every 10 ms once the file "go" exists.
    void start() {
        rx = st.receiver(
            {"403.5:" + st.command("while [ ! -e go ]; do sleep 0.05; done; i=0; "
                                   "while [ $i -lt 6000 ]; do echo "
                                   R"('{"id":"S1234567","frame":'$i',"lat":48.1,"lon":11.5,)"
                                   R"("alt":1200,"xdata":"0123456789abcdef"}'; )"
                                   "i=$((i + 1)); sleep 0.01; done; sleep 60")});
        ASSERT_TRUE(
            wait_until([&] { return contains(st.log(), "starting decoder channel 1"); }, 20000))
            << st.log();
    }
    void go() { std::ofstream(st.path("go")).close(); }

    // Whole records only, each a frame later than the one before.
    void expect_whole_records() const {
        const std::string text = read_text(sonde_log);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << text.substr(text.size() - 100);
        long last = -1;
        for (const auto& line : read_lines(sonde_log)) {
            ASSERT_TRUE(is_json_object(line)) << line;
            const long frame = std::stol(line.substr(line.find("\"frame\":") + 8));
            EXPECT_GT(frame, last) << line;
            last = frame;
        }
    }

    void fill_free_and_resume(const std::string& error_text) {
        ASSERT_TRUE(wait_until([&] { return contains(st.log(), error_text); }, 30000)) << st.log();
        // Decoding goes on while nothing can be written.
        const std::size_t size = fs::file_size(sonde_log);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(rx->wait_exit(0), -1);
        EXPECT_EQ(fs::file_size(sonde_log), size);
        expect_whole_records();

        fs::resize_file(sonde_log, 0);
        ASSERT_TRUE(wait_until(
            [&] {
                return contains(st.log(), "channel 1: records are written again") &&
                       read_lines(sonde_log).size() >= 5;
            },
            30000))
            << st.log();
        rx->signal(SIGTERM);
        EXPECT_EQ(rx->wait_exit(20000), 0);
        expect_whole_records();
    }
};

TEST(Receiver, ALogAtTheFileSizeLimitKeepsWholeRecordsAndResumes) {
    FullDisk disk;
    disk.start();
    ASSERT_EQ(
        std::system(
            ("prlimit --pid " + std::to_string(disk.rx->pid()) + " --fsize=4000:4000").c_str()),
        0);
    disk.go();
    disk.fill_free_and_resume("cannot append to " + disk.sonde_log + ": File too large");
}

TEST(Receiver, AFullDiskKeepsWholeRecordsAndResumes) {
    if (geteuid() != 0) GTEST_SKIP() << "a small tmpfs needs root";
    FullDisk disk;
    const std::string sondes = disk.st.path("logs/sondes");
    fs::create_directories(sondes);
    if (std::system(("mount -t tmpfs -o size=16k tmpfs '" + sondes + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string dir;
        ~Unmount() { std::system(("umount -l '" + dir + "'").c_str()); }
    } unmount{sondes};
    disk.start();
    disk.go();
    disk.fill_free_and_resume("cannot append to " + disk.sonde_log + ": No space left on device");
}

}  // namespace

// The station API against the real orva-web: status and control through a
// fixture control script, the log tail, the file endpoints and the
// radiosonde summary over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A control script that records its action word and answers what the test
// put into the files "out" (standard output), "err" (standard error) and
// "code" (exit status).
const char kScript[] =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "echo \"$1\" >> \"$d/actions\"\n"
    "[ -f \"$d/out\" ] && cat \"$d/out\"\n"
    "[ -f \"$d/err\" ] && cat \"$d/err\" >&2\n"
    "exit $(cat \"$d/code\" 2>/dev/null || echo 0)\n";

// A station under a directory whose name needs quoting for the shell and
// escaping for JSON.
struct ScriptStation {
    // Declared before dir, whose initialiser uses it: members are initialised in the order of
    // declaration, so swapping the two would read a TempDir not yet built.
    TempDir tmp;
    std::string dir = tmp / "it's a \"station\"";
    ScriptStation() { write("orva.sh", kScript, 0755); }

    // Takes a path relative to the station, while TempDir::write gets one relative to its own
    // root. So dir is first cut back to its last part: "logs/orva.log" becomes "it's a
    // "station"/logs/orva.log". lexically_relative works on the text alone and does not look at
    // the disk.
    void write(const std::string& rel, const std::string& content, int mode = 0644) const {
        tmp.write(fs::path(dir).lexically_relative(tmp.path()) / rel, content, mode);
    }
    void remove(const std::string& rel) const { fs::remove_all(dir + "/" + rel); }
    std::string path(const std::string& rel) const { return dir + "/" + rel; }
};

std::string content_type(const HttpResponse& r) {
    const auto it = r.headers.find("Content-Type");
    return it == r.headers.end() ? "" : it->second;
}

// Builds the expected body byte for byte, so the order of the keys and the lack of spaces count.
// Nothing is escaped here: pid, dir and raw must come in their JSON form, and channels as a
// finished array such as ["2","1"].
std::string status_json(bool running, const std::string& pid, const std::string& dir,
                        const std::string& raw, const std::string& channels) {
    return std::string("{\"running\":") + (running ? "true" : "false") + ",\"pid\":\"" + pid +
           "\",\"base_dir\":\"" + dir + "\",\"web_dir\":\"" + dir + "/web\",\"raw\":\"" + raw +
           "\",\"channels\":" + channels + "}";
}

// The cases share one station and one server and run in order, each later one on the files left by
// those before. Reordering them or dropping one changes what the rest see.
TEST(Status, Document) {
    ScriptStation st;
    RunningServer s(st.dir);
    const std::string dir = st.tmp.path() + "/it's a \\\"station\\\"";
    // 112 bytes: 70 sevens, a line feed, 40 eights, a line feed. The last 64 hold 22 sevens, 40
    // eights and both line feeds; without these, 62 characters remain as the pid.
    const std::string long_pid = std::string(70, '7') + "\n" + std::string(40, '8') + "\n";
    const struct {
        const char* what;
        std::function<void()> setup;
        std::string body;
    } cases[] = {
        {"running, with pid and channels",
         [&] {
             st.write("code", "0");
             st.write("out", "running (pid 42)\n");
             st.write("pidfiles/orva.pid", "42\n");
             // The expected channels are 2, then 1: the order of the log, not sorted. The words
             // may stand in mid-line, as after "x ", and what follows the number is dropped.
             st.write("logs/orva.log",
                      "x starting decoder channel 2\nstarting decoder channel 1 on 403.5\n");
         },
         status_json(true, "42", dir, "running (pid 42)\\n", "[\"2\",\"1\"]")},
        {"stopped, nothing on disk",
         [&] {
             // Running follows the exit status and not the printed text: 0 gives true, while 3
             // here and 1 in the last case give false.
             st.write("code", "3");
             st.write("out", "stopped\n");
             st.remove("pidfiles");
             st.remove("logs");
         },
         status_json(false, "", dir, "stopped\\n", "[]")},
        {"standard error joins the raw text, silent pid file with CR LF",
         [&] {
             st.write("code", "0");
             st.write("out", "");
             st.write("err", "warn\t\"x\"\n");
             // Only the line feed is taken out of the pid. The carriage return stays and comes
             // back escaped, as 12\r.
             st.write("pidfiles/orva.pid", "12\r\n");
         },
         status_json(true, "12\\r", dir, "warn\\t\\\"x\\\"\\n", "[]")},
        {"long pid file: its last 64 bytes without line feeds",
         [&] {
             st.remove("err");
             st.write("pidfiles/orva.pid", long_pid);
         },
         status_json(true, std::string(22, '7') + std::string(40, '8'), dir, "", "[]")},
        {"pid file that is a directory, channels while stopped",
         [&] {
             st.write("code", "1");
             st.remove("pidfiles");
             fs::create_directories(st.path("pidfiles/orva.pid"));
             st.write("logs/orva.log", "starting decoder channel 9\n");
         },
         status_json(false, "", dir, "", "[\"9\"]")},
    };
    for (const auto& c : cases) {
        c.setup();
        for (const char* method : {"GET", "POST"}) {
            const HttpResponse r = http_request(s.port(), method, "/api/status?verbose=1");
            EXPECT_EQ(r.status, 200) << c.what;
            EXPECT_EQ(content_type(r), "application/json; charset=utf-8");
            EXPECT_EQ(r.body, c.body) << c.what << " " << method;
        }
    }
    // Five cases with two methods each make ten requests. The recorded actions show that the
    // script ran once for each, with the word status, and at no other time.
    std::string ten_statuses;
    for (int i = 0; i < 10; ++i) ten_statuses += "status\n";
    EXPECT_EQ(st.tmp.read(fs::path(st.dir).lexically_relative(st.tmp.path()) / "actions"),
              ten_statuses);
}

TEST(Status, MissingScriptShowsTheShellsMessage) {
    ScriptStation st;
    st.remove("orva.sh");
    RunningServer s(st.dir);
    const HttpResponse r = http_request(s.port(), "GET", "/api/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind("{\"running\":false,\"pid\":\"\",", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("orva.sh"), std::string::npos) << r.body;
}

// Exit status 0 gives 200, and both 1 and 2 give 500. Every case writes code, out and err afresh,
// so unlike in Status.Document none depends on another.
TEST(Control, StatusAndBodyFollowTheScript) {
    ScriptStation st;
    RunningServer s(st.dir);
    const struct {
        const char* action;
        const char* code;
        std::string out, err;
        int status;
    } cases[] = {
        {"start", "0", "started\n", "", 200},
        {"stop", "1", "not running\n", "stop failed\n", 500},
        {"restart", "0", "", "", 200},
        {"start", "2", std::string("a\0b\n", 4), "", 500},  // a NUL in the output is kept
    };
    std::string actions;
    for (const auto& c : cases) {
        st.write("code", c.code);
        st.write("out", c.out);
        st.write("err", c.err);
        const HttpResponse r = http_request(s.port(), "POST", std::string("/api/") + c.action);
        EXPECT_EQ(r.status, c.status) << c.action;
        EXPECT_EQ(content_type(r), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, c.out + c.err) << c.action;
        actions += std::string(c.action) + "\n";
    }
    EXPECT_EQ(st.tmp.read(fs::path(st.dir).lexically_relative(st.tmp.path()) / "actions"), actions);
}

TEST(Control, MissingScriptAnswers500WithTheShellsMessage) {
    ScriptStation st;
    st.remove("orva.sh");
    RunningServer s(st.dir);
    const HttpResponse r = http_request(s.port(), "POST", "/api/start");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("orva.sh"), std::string::npos) << r.body;
}

// The "start" script lists /proc/$$/fd, where $$ is the shell's own process id, so the answer
// shows what the shell inherited and not what ls opened for itself.
TEST(Control, TheScriptInheritsNoDescriptorOfTheServer) {
    // Decoders that the script leaves running would otherwise hold the
    // listening socket, this request's connection or another request's pipe.
    TempDir d;
    // "stop" holds its pipe and connection open while "start" looks.
    d.write("orva.sh", "#!/bin/sh\n[ \"$1\" = stop ] && exec sleep 1\nls -l /proc/$$/fd\n", 0755);
    RunningServer s(d.path());
    std::thread other([&] { http_request(s.port(), "POST", "/api/stop"); });
    // Time for "stop" to reach its sleep of one second, which leaves about 700 ms for "start". The
    // two must overlap, or there would be no foreign pipe or connection to find.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const HttpResponse r = http_request(s.port(), "POST", "/api/start");
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable ends the program.
    other.join();
    ASSERT_EQ(r.status, 200) << r.body;
    // "lrwx------ 1 root root 64 ... 1 -> pipe:[123]": descriptor, target.
    std::map<std::string, std::string> fds;
    for (size_t pos = 0; pos < r.body.size(); pos = r.body.find('\n', pos) + 1) {
        const std::string line = r.body.substr(pos, r.body.find('\n', pos) - pos);
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // The descriptor is the word right before the arrow. The search for its leading space
        // starts at arrow - 1, as arrow itself is a space. In the example above the key is "1" and
        // the value "pipe:[123]".
        fds[line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1)] =
            line.substr(arrow + 4);
    }
    // Checked first because fds["1"] would quietly insert an empty target, and the comparisons
    // below would then mean nothing.
    ASSERT_EQ(fds.count("1"), 1u) << r.body;
    EXPECT_EQ(fds["2"], fds["1"]);
    for (const auto& [fd, target] : fds) {
        EXPECT_EQ(target.find("socket:"), std::string::npos) << r.body;
        // The number in "pipe:[123]" tells one pipe from another, so a target other than that of
        // descriptor 1 is a pipe this request did not need. Other targets, such as plain files,
        // are let through.
        if (target.rfind("pipe:", 0) == 0) {
            EXPECT_EQ(target, fds["1"]) << r.body;
        }
    }
}

TEST(LogTail, LineCounts) {
    ScriptStation st;
    RunningServer s(st.dir);
    std::string four_hundred;
    for (int i = 1; i <= 400; ++i) four_hundred += "line " + std::to_string(i) + "\n";
    const auto tail_of = [&](int n) {
        std::string out;
        for (int i = 401 - n; i <= 400; ++i) out += "line " + std::to_string(i) + "\n";
        return out;
    };
    // 10000 bytes, two to a line. Leaving out the first 6000 keeps 4000 bytes, or 2000 lines: the
    // cap for lines=2001 and for a number too large for an integer.
    std::string five_thousand;
    for (int i = 0; i < 5000; ++i) five_thousand += "x\n";
    // Makes three lines of 614401 bytes. Two of them come to 1228802, more than the limit of
    // 1048576 bytes, so the answer to lines=2 starts inside the second line.
    const std::string wide(600 * 1024, 'w');
    const std::string big = wide + "\n" + wide + "\n" + wide + "\n";
    // Without a lines parameter the answer has 300 lines. Of repeated ones the last counts; a
    // number ends at its last leading digit, so 3x9 is 3; zero, negative and unreadable values
    // become 1. An unfinished last line is not counted: lines=1 on "a\nb" gives both.
    const struct {
        std::string log, query, body;
    } cases[] = {
        {four_hundred, "", tail_of(300)},
        {four_hundred, "lines=3", tail_of(3)},
        {four_hundred, "lines=5&lines=2", tail_of(2)},
        {four_hundred, "lines=3x9", tail_of(3)},
        {four_hundred, "lines=+4", tail_of(4)},
        {four_hundred, "lines=0", tail_of(1)},
        {four_hundred, "lines=-7", tail_of(1)},
        {four_hundred, "lines=abc", tail_of(1)},
        {four_hundred, "lines", tail_of(1)},
        {four_hundred, "other=9", tail_of(300)},
        {five_thousand, "lines=2001", five_thousand.substr(6000)},
        {five_thousand, "lines=99999999999999999999999999", five_thousand.substr(6000)},
        {"a\nb\n", "lines=1", "b\n"},
        {"a\nb", "lines=1", "a\nb"},
        {"no line feed at all", "lines=1", "no line feed at all"},
        {"", "", ""},
        {big, "lines=2", big.substr(big.size() - 1048576)},
    };
    for (const auto& c : cases) {
        st.write("logs/orva.log", c.log);
        const HttpResponse r = http_request(s.port(), "GET", "/api/log?" + c.query);
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(content_type(r), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, c.body) << c.query << " on a log of " << c.log.size() << " bytes";
    }
    st.remove("logs");
    const HttpResponse missing = http_request(s.port(), "GET", "/api/log");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, "");
}

TEST(FileEndpoints, LimitsFallbacksAndFixedTexts) {
    ScriptStation st;
    RunningServer s(st.dir);
    const std::string no_spectrum =
        "{\"error\":\"spectrum_live.json not found yet\",\"points\":[]}";
    const std::string no_peaks = "{\"error\":\"scan_peaks.json not found yet\",\"peaks\":[]}";
    const std::string live = "{\"points\":[[403.0,-95.2],[403.01,-94.8]]}";
    const std::string scan = "{\"points\":[[400.0,-96.0]],\"peaks\":[[403.5,-62.1]]}";
    const std::string peaks = "{\"peaks\":[[403.5,-62.1]]}";
    const std::string uploads = "{\"targets\":[{\"name\":\"tracker\",\"state\":\"ok\"}]}\n";
    const std::string no_uploads =
        "{\"targets\":[],\"message\":\"data/uploads.json not found yet\"}";
    // 3 MiB, more than the limits tested with it: 262144 bytes for the configuration, 2097152 for
    // the spectrum and 524288 for the peaks. It is one letter repeated, so substr(0, n) equals the
    // last n bytes.
    const std::string big(3 << 20, 'b');
    // The cases write nothing outside these three names, so clearing them makes each case
    // independent of the order. Removing data takes its JSON files and the FIFO along.
    const auto reset = [&] {
        for (const char* f : {"config.ini", "offset_cache.txt", "data"}) st.remove(f);
    };
    const struct {
        const char* what;
        std::function<void()> setup;
        const char* path;
        std::string body;
    } cases[] = {
        {"config", [&] { st.write("config.ini", "[station]\ncall=X\n"); }, "/api/config",
         "[station]\ncall=X\n"},
        {"config missing", [] {}, "/api/config", ""},
        {"config tail", [&] { st.write("config.ini", big); }, "/api/config", big.substr(0, 262144)},
        {"offsets", [&] { st.write("offset_cache.txt", "403.5 -1200\n"); }, "/api/offsets",
         "403.5 -1200\n"},
        {"offsets missing", [] {}, "/api/offsets", "offset_cache.txt not found yet\n"},
        {"offsets empty", [&] { st.write("offset_cache.txt", ""); }, "/api/offsets", ""},
        {"offsets a directory", [&] { fs::create_directories(st.path("offset_cache.txt")); },
         "/api/offsets", "offset_cache.txt not found yet\n"},
        {"spectrum live",
         [&] {
             st.write("data/spectrum_live.json", live);
             st.write("data/scan_spectrum.json", scan);
         },
         "/api/spectrum", live},
        {"spectrum from the scan", [&] { st.write("data/scan_spectrum.json", scan); },
         "/api/spectrum", scan},
        {"spectrum live empty",
         [&] {
             // An empty live file still counts as found, so the scan is not used and the answer is
             // the fixed text. An empty scan_peaks.json, further down, does fall back to the scan.
             st.write("data/spectrum_live.json", "");
             st.write("data/scan_spectrum.json", scan);
         },
         "/api/spectrum", no_spectrum},
        {"spectrum live a FIFO",
         [&] {
             st.write("data/scan_spectrum.json", scan);
             // On failure ASSERT_EQ leaves only this lambda, not the test. A blocking open of a
             // FIFO for reading waits for a writer, and there is none here; the server must pass
             // it over and take the scan.
             ASSERT_EQ(mkfifo(st.path("data/spectrum_live.json").c_str(), 0644), 0);
         },
         "/api/spectrum", scan},
        {"spectrum none", [] {}, "/api/spectrum", no_spectrum},
        {"spectrum tail", [&] { st.write("data/spectrum_live.json", big); }, "/api/spectrum",
         big.substr(0, 2097152)},
        {"peaks",
         [&] {
             st.write("data/scan_peaks.json", peaks);
             st.write("data/scan_spectrum.json", scan);
         },
         "/api/peaks", peaks},
        {"peaks from the scan", [&] { st.write("data/scan_spectrum.json", scan); }, "/api/peaks",
         scan},
        {"peaks empty, from the scan",
         [&] {
             st.write("data/scan_peaks.json", "");
             st.write("data/scan_spectrum.json", scan);
         },
         "/api/peaks", scan},
        {"peaks none", [] {}, "/api/peaks", no_peaks},
        {"uploads", [&] { st.write("data/uploads.json", uploads); }, "/api/uploads", uploads},
        {"uploads none", [] {}, "/api/uploads", no_uploads},
        {"uploads empty", [&] { st.write("data/uploads.json", ""); }, "/api/uploads", no_uploads},
        {"peaks tail of the scan", [&] { st.write("data/scan_spectrum.json", big); }, "/api/peaks",
         big.substr(0, 524288)},
    };
    for (const auto& c : cases) {
        reset();
        c.setup();
        const std::string type =
            std::string(c.path) == "/api/config" || std::string(c.path) == "/api/offsets"
                ? "text/plain; charset=utf-8"
                : "application/json; charset=utf-8";
        for (const char* method : {"GET", "POST"}) {
            const HttpResponse r = http_request(s.port(), method, std::string(c.path) + "?x=1");
            EXPECT_EQ(r.status, 200) << c.what;
            EXPECT_EQ(content_type(r), type) << c.what;
            EXPECT_EQ(r.body, c.body) << c.what << " " << method;
        }
    }
}

TEST(RadiosondesOverHttp, AnswerAndMissingDirectory) {
    TempDir d;
    RunningServer s(d.path());
    HttpResponse r = http_request(s.port(), "GET", "/api/radiosondes");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(content_type(r), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, "{\"radiosondes\":[],\"message\":\"logs/sondes not found yet\"}");

    // The lines have 68 and 71 bytes with their line feeds, hence the size of 139. Altitudes come
    // with one decimal: 1200 becomes 1200.0 and 1350.46 becomes 1350.5.
    d.write("logs/sondes/T1234567.json",
            "{\"subtype\":\"RS41-SGP\",\"datetime\":\"2024-05-01T10:00:00Z\",\"alt\":1200}\n"
            "{\"subtype\":\"RS41-SGP\",\"datetime\":\"2024-05-01T10:00:05Z\",\"alt\":1350.46}\n");
    // Access and modification time, in that order. The answer reports the second as modified, in
    // whole seconds, so it is set after the write, which would change it again.
    const timespec t[2] = {{1714557605, 0}, {1714557605, 0}};
    utimensat(AT_FDCWD, (d / "logs/sondes/T1234567.json").c_str(), t, 0);
    r = http_request(s.port(), "POST", "/api/radiosondes");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "{\"radiosondes\":[{\"serial\":\"T1234567\",\"type\":\"RS41-SGP\",\"frames\":2,"
              "\"size\":139,\"first_altitude\":1200.0,\"last_altitude\":1350.5,\"first_time\":"
              "\"2024-05-01T10:00:00Z\",\"last_time\":\"2024-05-01T10:00:05Z\",\"modified\":"
              "1714557605}]}");
}

TEST(RadiosondesOverHttp, HostileEntriesNeitherHangNorBreakTheAnswer) {
    TempDir d;
    d.write("logs/sondes/good.json", "{\"subtype\":\"DFM17\",\"alt\":5}\n");
    // The length is given because the first byte is a NUL. It ends the data at the colon, so the
    // file is one line with no line feed: it still counts as one frame, with null altitudes and an
    // empty type.
    d.write("logs/sondes/bin.json", std::string("\0\x01{\xff\xfe\"alt\":\n\0", 11));
    d.mkdir("logs/sondes/dir.json");
    ASSERT_EQ(mkfifo((d / "logs/sondes/fifo.json").c_str(), 0644), 0);
    // Reading /dev/zero never comes to an end. Neither this link nor the directory, the FIFO or
    // the dangling link appears in the expected answer, though all four names end in .json.
    ASSERT_EQ(symlink("/dev/zero", (d / "logs/sondes/zero.json").c_str()), 0);
    ASSERT_EQ(symlink("missing", (d / "logs/sondes/dangling.json").c_str()), 0);
    const timespec t[2] = {{100, 0}, {100, 0}};
    for (const char* f : {"good.json", "bin.json"})
        utimensat(AT_FDCWD, (d / ("logs/sondes/" + std::string(f))).c_str(), t, 0);
    RunningServer s(d.path());
    // A writer that holds the FIFO open and never writes must not hold the answer.
    const int writer = open((d / "logs/sondes/fifo.json").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto t0 = Clock::now();
    for (int i = 0; i < 2; ++i) {
        const HttpResponse r = http_request(s.port(), "GET", "/api/radiosondes");
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.body,
                  "{\"radiosondes\":[{\"serial\":\"bin\",\"type\":\"\",\"frames\":1,\"size\":11,"
                  "\"first_altitude\":null,\"last_altitude\":null,\"first_time\":\"\","
                  "\"last_time\":\"\",\"modified\":100},{\"serial\":\"good\",\"type\":\"DFM17\","
                  "\"frames\":1,\"size\":28,\"first_altitude\":5.0,\"last_altitude\":5.0,"
                  "\"first_time\":\"\",\"last_time\":\"\",\"modified\":100}]}");
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    close(writer);
}

}  // namespace

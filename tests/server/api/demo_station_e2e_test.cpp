// The demo station, copied aside: its control script and data drive every
// endpoint through a start, a restart and a stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Drives a real server over HTTP against a private copy of the example station, checking the JSON
// answers through a start, restart and stop and then on the endpoints that read files. json_member
// takes the raw text between a key's colon and the next comma or closing brace, so strings keep
// their quotes, an array holding a comma is cut short, and a missing key gives an empty string.
// DemoStation owns the copy and must be built before the server that runs on it.
std::string json_member(const std::string& body, const std::string& name) {
    const auto at = body.find("\"" + name + "\":");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 3;
    return body.substr(start, body.find_first_of(",}", start) - start);
}

// Stops what the demo started, whatever the test reached.
struct DemoStation {
    // Declared before dir, whose initializer uses it, and destroyed after the destructor body, so
    // the script is still there when stop runs.
    TempDir tmp;
    std::string dir = tmp / "station";
    DemoStation() {
        fs::copy(ORVA_SOURCE_DIR "/examples/station", dir,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // A log or pid file left from a run in the source tree would otherwise be copied along and
        // pass for this station's own; removing a file that is absent is no error.
        fs::remove(dir + "/logs/orva.log");
        fs::remove(dir + "/pidfiles/orva.pid");
    }
    ~DemoStation() { std::system(("'" + dir + "/orva.sh' stop > /dev/null 2>&1").c_str()); }
};

// Gone, or a zombie waiting for an init that reaps slowly.
bool process_gone(pid_t pid) {
    // Polls up to 50 times, 50 ms apart, so about 2.5 s at most before giving up.
    for (int i = 0; i < 50; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, name, state;
        // The third word is the state as long as the process name has no space; a failed read
        // means the entry has vanished.
        if (!(stat >> pid_text >> name >> state) || state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(DemoStation, StartRestartStop) {
    DemoStation st;
    RunningServer s(st.dir);

    HttpResponse r = http_request(s.port(), "GET", "/api/status");
    EXPECT_EQ(json_member(r.body, "running"), "false");
    EXPECT_EQ(json_member(r.body, "channels"), "[]");
    EXPECT_NE(http_request(s.port(), "GET", "/api/log").body.find("stopping decoder channel"),
              std::string::npos);

    r = http_request(s.port(), "POST", "/api/start");
    EXPECT_EQ(r.status, 200) << r.body;
    r = http_request(s.port(), "GET", "/api/status");
    EXPECT_EQ(json_member(r.body, "running"), "true") << r.body;
    // Compared as the whole tail of the body, since json_member would stop at the first comma and
    // return ["1" alone.
    EXPECT_EQ(r.body.substr(r.body.find("\"channels\":")), "\"channels\":[\"1\",\"2\",\"3\"]}");
    // The value is still quoted: substr(1) drops the opening quote and stoi stops at the closing
    // one.
    const pid_t first = std::stoi(json_member(r.body, "pid").substr(1));
    EXPECT_EQ(
        http_request(s.port(), "GET", "/api/log?lines=1").body.find("starting decoder channel 3"),
        21u);

    r = http_request(s.port(), "POST", "/api/restart");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(process_gone(first));
    r = http_request(s.port(), "GET", "/api/status");
    EXPECT_EQ(json_member(r.body, "running"), "true") << r.body;
    const pid_t second = std::stoi(json_member(r.body, "pid").substr(1));

    r = http_request(s.port(), "POST", "/api/stop");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(process_gone(second));
    r = http_request(s.port(), "GET", "/api/status");
    EXPECT_EQ(json_member(r.body, "running"), "false");
    // Two quote characters, an empty JSON string; a missing key would give no characters at all.
    EXPECT_EQ(json_member(r.body, "pid"), "\"\"");
    EXPECT_EQ(json_member(r.body, "channels"), "[]");
}

TEST(DemoStation, EveryFileEndpointAnswersSomethingReal) {
    DemoStation st;
    RunningServer s(st.dir);
    const HttpResponse sondes = http_request(s.port(), "GET", "/api/radiosondes");
    for (const char* serial : {"S3120458", "D22013376", "ME6E2C1F"})
        EXPECT_NE(sondes.body.find(std::string("{\"serial\":\"") + serial + "\""),
                  std::string::npos)
            << sondes.body;
    EXPECT_EQ(sondes.body.find("null"), std::string::npos) << sondes.body;
    // rfind with position 0 can match at the very start alone, so this is a prefix test.
    EXPECT_EQ(http_request(s.port(), "GET", "/api/spectrum").body.rfind("{\"points\":[[400.0,", 0),
              0u);
    EXPECT_EQ(http_request(s.port(), "GET", "/api/peaks").body.rfind("{\"peaks\":[[402.5,", 0), 0u);
    EXPECT_NE(http_request(s.port(), "GET", "/api/config").body.find("[station]"),
              std::string::npos);
    EXPECT_NE(http_request(s.port(), "GET", "/api/offsets").body.find("403.500"),
              std::string::npos);
}

}  // namespace

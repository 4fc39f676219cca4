// The demo station live, copied aside and driven through the real orva-web:
// Start runs the receiver with the fake decoders, sondes appear and
// their frame counts grow, the spectrum is live; Stop leaves no process
// behind and nothing but whole records in the per-sonde logs.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "http_client.h"
#include "programs.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The value of the first "name": in a JSON text, up to the next "," or "}".
std::string member(const std::string& json, const std::string& name, std::size_t from = 0) {
    const auto at = json.find("\"" + name + "\":", from);
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 3;
    return json.substr(start, json.find_first_of(",}", start) - start);
}

struct Sonde {
    std::string type;
    long frames = 0;
};

// serial -> type and frame count, from the answer of /api/radiosondes.
std::map<std::string, Sonde> sondes(int port) {
    const std::string body = http_request(port, "GET", "/api/radiosondes").body;
    std::map<std::string, Sonde> out;
    const std::string key = "{\"serial\":\"";
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        const auto start = at + key.size();
        const std::string serial = body.substr(start, body.find('"', start) - start);
        const std::string type = member(body, "type", at);
        out[serial] = {type.substr(1, type.size() - 2), std::stol(member(body, "frames", at))};
    }
    return out;
}

// A copy of the demo station that runs this build's receiver. Whatever the
// test reaches, the station is stopped and nothing started in it survives.
struct LiveDemo {
    TempDir tmp;
    std::string dir = tmp / "station";
    std::set<std::string> seeds;

    LiveDemo() {
        fs::copy(ORVA_SOURCE_DIR "/examples/station", dir,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const char* rel : {"logs/orva.log", "pidfiles/orva.pid", "pidfiles/spectrum.pid",
                                "data/spectrum_live.json", "bin"})
            fs::remove_all(dir + "/" + rel);
        fs::create_directory(dir + "/bin");
        for (const char* name : {"orva-receiver", "orva-fake-decoder", "orva-control"})
            fs::copy_file(std::string(ORVA_DEMO_STATION_BIN) + "/" + name, dir + "/bin/" + name);
        for (const auto& entry : fs::directory_iterator(dir + "/logs/sondes"))
            seeds.insert(entry.path().stem().string());
    }
    ~LiveDemo() {
        std::system(("'" + dir + "/orva.sh' stop > /dev/null 2>&1").c_str());
        for (const pid_t pid : processes_in(dir)) kill(pid, SIGKILL);
    }
};

TEST(LiveDemo, StartShowsClimbingSondesAndStopLeavesNothingRunning) {
    LiveDemo demo;
    RunningServer web(demo.dir);
    const int port = web.port();

    HttpResponse r = http_request(port, "POST", "/api/start");
    ASSERT_EQ(r.status, 200) << r.body;
    r = http_request(port, "GET", "/api/status");
    EXPECT_EQ(member(r.body, "running"), "true") << r.body;
    EXPECT_EQ(r.body.substr(r.body.find("\"channels\":")), "\"channels\":[\"1\",\"2\",\"3\"]}");
    EXPECT_FALSE(processes_in(demo.dir).empty());

    // A new sonde on every channel, each decoded from its own line form.
    std::map<std::string, Sonde> heard;
    const auto new_sondes = [&] {
        heard.clear();
        for (const auto& [serial, sonde] : sondes(port))
            if (!demo.seeds.count(serial)) heard[serial] = sonde;
        return heard;
    };
    EXPECT_TRUE(wait_until([&] { return new_sondes().size() >= 3; }, 30000))
        << http_request(port, "GET", "/api/log?lines=20").body;
    std::set<std::string> types;
    for (const auto& [serial, sonde] : heard) types.insert(sonde.type);
    EXPECT_EQ(types, (std::set<std::string>{"RS41", "DFM17", "M10"}));

    // Their frame counts grow.
    ASSERT_FALSE(heard.empty());
    const auto [serial, first] = *heard.begin();
    EXPECT_TRUE(
        wait_until([&, s = serial, n = first.frames] { return sondes(port)[s].frames > n; }, 15000))
        << serial;

    const std::string live = http_request(port, "GET", "/api/spectrum").body;
    EXPECT_EQ(live.rfind("{\"points\":[[400.0,", 0), 0u) << live.substr(0, 100);
    EXPECT_NE(live.find("\"updated\":"), std::string::npos);

    r = http_request(port, "POST", "/api/stop");
    EXPECT_EQ(r.status, 200) << r.body;
    r = http_request(port, "GET", "/api/status");
    EXPECT_EQ(member(r.body, "running"), "false") << r.body;
    EXPECT_EQ(member(r.body, "pid"), "\"\"");
    EXPECT_EQ(member(r.body, "channels"), "[]");
    // The live spectrum is gone with the station, and so is every process
    // started in it, but for a moment to die.
    EXPECT_EQ(http_request(port, "GET", "/api/spectrum").body.find("\"updated\":"),
              std::string::npos);
    EXPECT_TRUE(wait_until([&] { return processes_in(demo.dir).empty(); }, 2000));
    EXPECT_NE(http_request(port, "GET", "/api/log?lines=1").body.find("receiver stopped"),
              std::string::npos);

    for (const auto& entry : fs::directory_iterator(demo.dir + "/logs/sondes"))
        for (const auto& line : read_lines(entry.path()))
            ASSERT_TRUE(is_json_object(line)) << entry.path() << ": " << line;
}

}  // namespace

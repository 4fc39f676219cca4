/*
 * Pins down how the server's start-up inputs are turned into paths and options, mostly through
 * tables of input and expected result. The path tests call the functions directly, while the
 * option tests go through a helper that builds an argument vector the way a process receives it. A
 * failing table row is identified by the path or the row name streamed after the expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "http/options.h"
#include "startup.h"

TEST(DirnameOf, Table) {
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/opt/st/orva-web", "/opt/st"},
        {"orva-web", "."},
        {"/orva-web", "/"},
        {"a/b/", "a/b"},
        {"", "."},
        {"/", "/"},
        {"//x", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(dirname_of(c.path), c.dir) << c.path;
}

TEST(GetExeDir, IsTheDirectoryOfTheTestBinary) {
    const std::string dir = get_exe_dir(nullptr);
    ASSERT_FALSE(dir.empty());
    // The first occurrence of the suffix must also be the end of the path: in "/b/tests/server" 15
    // characters less 13 give position 2, where find has to land.
    EXPECT_EQ(dir.find("/tests/server"), dir.size() - std::string("/tests/server").size());
}

TEST(MakeApp, ConcatenatesWithoutNormalising) {
    const App app = make_app("/srv/st/");
    EXPECT_EQ(app.base_dir, "/srv/st/");
    // The base keeps its closing slash and the suffix brings its own, hence the double slash in
    // each of these paths.
    EXPECT_EQ(app.web_dir, "/srv/st//web");
    EXPECT_EQ(app.script_path, "/srv/st//orva.sh");
    EXPECT_EQ(app.log_path, "/srv/st//logs/orva.log");
    EXPECT_EQ(app.config_path, "/srv/st//config.ini");
    EXPECT_EQ(app.offsets_path, "/srv/st//offset_cache.txt");
    EXPECT_EQ(app.spectrum_path, "/srv/st//data/spectrum_live.json");
    EXPECT_EQ(app.peaks_path, "/srv/st//data/scan_peaks.json");
    EXPECT_EQ(app.sondes_dir, "/srv/st//logs/sondes");
    EXPECT_EQ(make_app("rel").log_path, "rel/logs/orva.log");
}

namespace {
// Takes the arguments by value so that their buffers are writable. The program name goes in before
// any pointer is taken, since an insertion may move the strings and leave the pointers dangling.
Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "orva-web");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parse_options(static_cast<int>(argv.size()), argv.data(), "/exe/dir");
}
}  // namespace

TEST(ParseOptions, Table) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* bind;
        int port;
        const char* dir;
        bool help;
    } cases[] = {
        {"defaults", {}, "0.0.0.0", 8073, "/exe/dir", false},
        {"all three",
         {"-bind", "127.0.0.1", "-port", "9000", "-dir", "/srv"},
         "127.0.0.1",
         9000,
         "/srv",
         false},
        {"-port last is ignored", {"-port"}, "0.0.0.0", 8073, "/exe/dir", false},
        {"later value wins", {"-port", "1", "-port", "2"}, "0.0.0.0", 2, "/exe/dir", false},
        {"strtol rules", {"-port", "  +81x"}, "0.0.0.0", 81, "/exe/dir", false},
        {"no digits give 0", {"-port", "abc"}, "0.0.0.0", 0, "/exe/dir", false},
        {"out of 16 bits is kept", {"-port", "70000"}, "0.0.0.0", 70000, "/exe/dir", false},
        {"unknown words ignored", {"-x", "--port", "9"}, "0.0.0.0", 8073, "/exe/dir", false},
        {"value taken as is", {"-dir", "-h"}, "0.0.0.0", 8073, "-h", false},
        {"help stops examination",
         {"-dir", "/a", "-help", "-dir", "/b"},
         "0.0.0.0",
         8073,
         "/a",
         true},
        {"-h", {"-h"}, "0.0.0.0", 8073, "/exe/dir", true},
        {"case-sensitive", {"-PORT", "1", "-H"}, "0.0.0.0", 8073, "/exe/dir", false},
    };
    // For "  +81x" the number is read past the blanks and the sign and ends at the x, giving 81.
    for (const auto& c : cases) {
        const Options o = parse(c.args);
        EXPECT_EQ(o.bind, c.bind) << c.name;
        EXPECT_EQ(o.port, c.port) << c.name;
        EXPECT_EQ(o.base_dir, c.dir) << c.name;
        EXPECT_EQ(o.help, c.help) << c.name;
    }
}

// Black-box tests of orva-web's start-up, routing, response head and static
// pages, against the real binary on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"
#include "test_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cuts the binary's path at its last slash and drops the slash: "/a/b/orva-web" gives "/a/b". The
// default directory test expects this form in the start-up lines.
std::string exe_dir() {
    const std::string bin = ORVA_WEB_BINARY;
    return bin.substr(0, bin.rfind('/'));
}

// A station with a few web pages and nothing else.
struct WebStation {
    TempDir dir;
    // The two large files lie on either side of the size limit, 2097152 bytes and one more.
    // config.ini is placed beside web, not in it, as the target of the routing row that tries to
    // climb out with "..".
    WebStation() {
        dir.write("web/index.html", "<!doctype html><title>station</title>");
        dir.write("web/app.js", "export const x = 1;\n");
        dir.write("web/style.css", "body{}");
        dir.write("web/data.json", "{}");
        dir.write("web/logo.PNG", "png");
        dir.write("web/icon.svg", "<svg/>");
        dir.write("web/sub/page.html", "sub");
        dir.write("web/max.bin", std::string(2097152, 'm'));
        dir.write("web/over.bin", std::string(2097153, 'o'));
        dir.write("config.ini", "secret=1\n");
    }
};

}  // namespace

TEST(Startup, PrintsThreeLinesAndServes) {
    TempDir d;
    const int port = free_port();
    // The directory is given as a relative path to show that the start-up lines repeat it as
    // given, without making it absolute.
    ServerProcess p({"-bind", "127.0.0.1", "-port", std::to_string(port), "-dir", "relative/dir"});
    // Reading the lines first also orders the test: the request below needs a server that is
    // already listening.
    EXPECT_EQ(p.read_stdout_lines(3),
              "orva-web listening on http://127.0.0.1:" + std::to_string(port) +
                  "\nbase_dir=relative/dir\nweb_dir=relative/dir/web\n");
    EXPECT_EQ(http_request(port, "GET", "/missing").status, 404);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0);
    // Compared after the exit, so it covers the shutdown as well as the start.
    EXPECT_EQ(p.err(), "");
}

TEST(Startup, DefaultStationDirectoryIsTheExecutablesDirectory) {
    const int port = free_port();
    // Without -dir, both printed paths are expected to come from the directory that holds the
    // binary.
    ServerProcess p({"-port", std::to_string(port), "-bind", "127.0.0.1"});
    EXPECT_EQ(p.read_stdout_lines(3),
              "orva-web listening on http://127.0.0.1:" + std::to_string(port) +
                  "\nbase_dir=" + exe_dir() + "\nweb_dir=" + exe_dir() + "/web\n");
}

TEST(Startup, UsageAndExitStatuses) {
    const std::string usage = "Usage: orva-web [-bind 0.0.0.0] [-port 8073] [-dir /path/to/orva]\n";
    // The bind rows show that only a full dotted IPv4 address is taken: a host name, an IPv6
    // address and a three-part address all end with status 1. The third row shows that -h still
    // prints the usage when it follows another option.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, usage, ""},
        {{"-help"}, 0, usage, ""},
        {{"-dir", "/srv/st", "-h"}, 0, usage, ""},
        {{"-bind", "localhost", "-port", "1"}, 1, "", "invalid bind address: localhost\n"},
        {{"-bind", "::1"}, 1, "", "invalid bind address: ::1\n"},
        {{"-bind", "1.2.3"}, 1, "", "invalid bind address: 1.2.3\n"},
    };
    for (const auto& c : cases) {
        ServerProcess p(c.args);
        EXPECT_EQ(p.wait_exit(), c.status) << c.args[0];
        EXPECT_EQ(p.out(), c.out) << c.args[0];
        EXPECT_EQ(p.err(), c.err) << c.args[0];
    }
}

TEST(Startup, PortInUseFailsAtBind) {
    TempDir d;
    RunningServer first(d.path());
    ServerProcess second({"-bind", "127.0.0.1", "-port", std::to_string(first.port())});
    EXPECT_EQ(second.wait_exit(), 1);
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the system's error text after it open.
    EXPECT_EQ(second.err().rfind("bind: ", 0), 0u) << second.err();
    // The listening line must not be printed before bind has succeeded, or a caller waiting for it
    // would take the failed start for a running server.
    EXPECT_EQ(second.out(), "");
    EXPECT_EQ(http_request(first.port(), "GET", "/x").status, 404);  // first unharmed
}

TEST(Startup, StopSignalEndsPromptlyWithoutAnotherConnection) {
    // No client connects after the signal, so a server that noticed the stop only when its next
    // accept returned would miss the two second bound.
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir d;
        RunningServer s(d.path());
        const auto t0 = Clock::now();
        s.process().signal(sig);
        EXPECT_EQ(s.process().wait_exit(5000), 0) << sig;
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << sig;
    }
}

TEST(Routing, Table) {
    WebStation st;
    RunningServer s(st.dir.path());
    // Methods and paths are matched with regard to case. The control paths answer 405 to whatever
    // is not exactly "POST", even "post", while other unmatched requests get 404. A request line
    // without an HTTP version is still served.
    const struct {
        const char* request;
        int status;
        const char* body;  // nullptr: not compared
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 200, "<!doctype html><title>station</title>"},
        {"GET /?x=1 HTTP/1.1\r\n\r\n", 200, "<!doctype html><title>station</title>"},
        {"GET /index.html HTTP/1.0\r\n\r\n", 200, "<!doctype html><title>station</title>"},
        {"GET /sub/page.html\r\n\r\n", 200, "sub"},
        {"POST /index.html HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"HEAD / HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"get / HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /sub/ HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /missing.html HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /../config.ini HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /web/../x HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET index.html HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /api/status/ HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /api/other HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /API/status HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /api/start HTTP/1.1\r\n\r\n", 405, "POST required\n"},
        {"GET /api/stop HTTP/1.1\r\n\r\n", 405, "POST required\n"},
        {"PUT /api/restart HTTP/1.1\r\n\r\n", 405, "POST required\n"},
        {"post /api/start HTTP/1.1\r\n\r\n", 405, "POST required\n"},
        {"GET /api/start/ HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"GET /api/Start HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {" \r\n \t \r\n\r\n", 404, "not found\n"},
        {"garbage\r\n\r\n", 404, "not found\n"},
        {"\x01\x02\xff\xfe\n\n", 404, "not found\n"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = parse_http_response(http_exchange(s.port(), c.request));
        // An incomplete answer ends the test here, so status and body are compared only on a whole
        // response.
        ASSERT_TRUE(r.complete) << c.request;
        EXPECT_EQ(r.status, c.status) << c.request;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.request;
        }
    }
}

// The length 19 is passed explicitly because a string built from the bare literal would stop at
// the NUL and send only "GET". It counts 3 for the method, 1 for the NUL, 3 for " / ", 8 for the
// version and 4 for the line ends.
TEST(Routing, NulEndsTheRequestText) {
    WebStation st;
    RunningServer s(st.dir.path());
    // The text after the NUL is not seen: "GET" alone has no target.
    const auto r =
        parse_http_response(http_exchange(s.port(), std::string("GET\0 / HTTP/1.1\r\n\r\n", 19)));
    EXPECT_EQ(r.status, 404);
}

TEST(Response, HeadIsExactlyTheFixedHead) {
    WebStation st;
    RunningServer s(st.dir.path());
    const HttpResponse r = http_request(s.port(), "GET", "/style.css");
    ASSERT_TRUE(r.complete);
    std::vector<std::string> lines;
    size_t pos = 0;
    // Cuts the head at each CRLF and moves pos past it. The last line has no CRLF after it, so the
    // loop leaves it over and the statement after the loop adds it.
    for (size_t next; (next = r.head.find("\r\n", pos)) != std::string::npos; pos = next + 2)
        lines.push_back(r.head.substr(pos, next - pos));
    lines.push_back(r.head.substr(pos));
    // Lines are indexed up to 6 below, so a different count has to stop the test here. It also
    // catches any header added to the fixed head.
    ASSERT_EQ(lines.size(), 7u) << r.head;
    EXPECT_EQ(lines[0], "HTTP/1.1 200 OK");
    EXPECT_EQ(lines[1].rfind("Date: ", 0), 0u);
    // The time itself changes from run to run, so only the layout is checked: the line has to be
    // as long as the sample, 35 characters, and end in GMT.
    EXPECT_EQ(lines[1].size(), std::string("Date: Thu, 01 Jan 1970 00:00:00 GMT").size());
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), " GMT");
    EXPECT_EQ(lines[2], "Server: orva-web");
    EXPECT_EQ(lines[3], "Content-Type: text/css; charset=utf-8");
    EXPECT_EQ(lines[4], "Content-Length: 6");
    EXPECT_EQ(lines[5], "Cache-Control: no-store");
    EXPECT_EQ(lines[6], "Connection: close");
    EXPECT_EQ(r.body, "body{}");
}

TEST(StaticFiles, ContentTypesAndSizeLimit) {
    WebStation st;
    RunningServer s(st.dir.path());
    // A file of exactly 2097152 bytes is sent whole, while one byte more gives status 200 with an
    // empty body, not an error. The extension is matched with regard to case, so logo.PNG is
    // served as plain text.
    const struct {
        const char* path;
        const char* type;
        size_t length;
    } cases[] = {
        {"/", "text/html; charset=utf-8", 37},
        {"/app.js", "application/javascript; charset=utf-8", 20},
        {"/data.json", "application/json; charset=utf-8", 2},
        {"/icon.svg", "image/svg+xml; charset=utf-8", 6},
        {"/logo.PNG", "text/plain; charset=utf-8", 3},
        {"/max.bin", "text/plain; charset=utf-8", 2097152},
        {"/over.bin", "text/plain; charset=utf-8", 0},
    };
    for (const auto& c : cases) {
        const HttpResponse r = http_request(s.port(), "GET", c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.headers.at("Content-Type"), c.type) << c.path;
        // The header and the received body are both checked against the same length, so a body cut
        // short cannot pass on its header alone.
        EXPECT_EQ(r.headers.at("Content-Length"), std::to_string(c.length)) << c.path;
        EXPECT_EQ(r.body.size(), c.length) << c.path;
    }
}

TEST(Connections, ClosedBeforeSendingGetsNothingAndServerLives) {
    TempDir d;
    RunningServer s(d.path());
    const int fd = connect_local(s.port());
    ASSERT_GE(fd, 0);
    // Closes without sending a byte, so the server meets the end of the stream where it expects a
    // request. The request that follows shows it still serves others.
    close(fd);
    EXPECT_EQ(http_request(s.port(), "GET", "/x").status, 404);
}

TEST(Connections, SilentClientIsDroppedAfterTheReceiveTimeout) {
    TempDir d;
    RunningServer s(d.path());
    const auto t0 = Clock::now();
    const std::string got = http_exchange(s.port(), "", 20000);
    const auto waited = Clock::now() - t0;
    EXPECT_EQ(got, "");
    // The two bounds bracket the server's receive timeout: an early drop fails the lower one, and
    // a connection left open too long fails the upper. The client gets no error response, just the
    // close.
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

// The server starts the control script as another program, and any descriptor without this flag
// would stay open in it and in whatever it starts.
TEST(Connections, EveryDescriptorIsCloseOnExec) {
    if (test_is_emulated()) GTEST_SKIP() << "the emulator holds descriptors of its own";
    WebStation st;
    RunningServer s(st.dir.path());
    // Hold one connection open so an accepted socket exists while we look: a
    // control request whose head is not finished is held until it is.
    const int held = connect_local(s.port());
    ASSERT_GE(held, 0);
    const std::string unfinished = "POST /api/start HTTP/1.1\r\n";
    ASSERT_EQ(send(held, unfinished.data(), unfinished.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(unfinished.size()));
    // The connection completes in the kernel before the server accepts it, so the pause gives the
    // server time to take the socket and hold it as a descriptor.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string fdinfo = "/proc/" + std::to_string(s.process().pid()) + "/fdinfo";
    int checked = 0;
    for (const auto& e : std::filesystem::directory_iterator(fdinfo)) {
        const int fd = std::stoi(e.path().filename());
        // Standard input, output and error are left out, as they are ordinarily meant to pass to a
        // started program.
        if (fd <= 2) continue;
        std::ifstream in(e.path());
        std::string key, flags;
        // Each fdinfo line is a name and a value, such as "pos:" and "0". The loop reads pairs
        // until the name is "flags:", which leaves its value in flags.
        while (in >> key >> flags && key != "flags:") {
        }
        // The kernel prints the flags in octal, hence base 8, and the mask below is the
        // close-on-exec bit in that same notation.
        const unsigned long value = std::stoul(flags, nullptr, 8);
        EXPECT_NE(value & 02000000, 0u) << "descriptor " << fd << " flags " << flags;
        ++checked;
    }
    // Without this count the test would pass on a listing that held nothing beyond the standard
    // three.
    EXPECT_GE(checked, 2);  // the listener and the held connection
    // The head was never finished, so closing here leaves the start request incomplete.
    close(held);
}

TEST(Connections, RunningOutOfDescriptorsDoesNotEndTheServer) {
    if (test_is_emulated()) GTEST_SKIP() << "the emulator holds descriptors of its own";
    TempDir d;
    RunningServer s(d.path());
    // 0-2, the listener and a few more: the next accepts fail with EMFILE.
    const rlimit low = {8, 8};
    // The limit is lowered from outside once the server is up, so start-up is not affected. With 8
    // allowed, numbers 0 to 7 can be used; the standard three and the listener leave at most four,
    // far fewer than the 12 connections made below.
    ASSERT_EQ(prlimit(s.process().pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<int> idle;
    // Connecting can succeed without an accept, because the kernel queues finished connections for
    // the listener. The clients therefore need no free descriptor in the server.
    for (int i = 0; i < 12; ++i) idle.push_back(connect_local(s.port()));
    // Connections that send nothing are accepted about a second after they
    // were made.
    const auto reported = [&] {
        return s.process().err().find("accept: Too many open files") != std::string::npos;
    };
    // Checks every 100 ms for about 5 seconds and stops as soon as the message appears. That is
    // shorter than the receive timeout, so idle clients are not dropped in the meantime.
    for (int i = 0; i < 50 && !reported(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Closed before the check, so the server can get its descriptors back whether or not the
    // message was seen.
    for (int fd : idle) close(fd);
    EXPECT_TRUE(reported()) << s.process().err();
    // The idle clients are gone, so descriptors are free again under the same limit.
    HttpResponse r;
    // The server may need a moment to notice the closed clients, so an incomplete answer is tried
    // again, up to 50 times. Any complete answer ends the loop, and its status is judged
    // afterwards.
    for (int i = 0; i < 50 && !r.complete; ++i) {
        r = http_request(s.port(), "GET", "/x");
        if (!r.complete) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(r.status, 404);
}

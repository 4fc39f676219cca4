// A request is answered on its whole head, however its bytes are split across
// TCP segments; a head that does not end within 8191 bytes runs nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

// A station directory whose control script records its runs. The tests build it before the server,
// and as locals are destroyed in reverse order, the server object goes before the directory it was
// given.
struct HeadStation {
    TempDir dir;
    HeadStation() {
        // Every run of the script leaves a mark.
        dir.write("orva.sh", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/ran\"\necho ok\n",
                  0755);
        dir.write("web/index.html", "<p>index</p>");
        dir.write("logs/orva.log", "one\ntwo\nthree\nfour\nfive\n");
        // A prefix of the serial names another sonde.
        dir.write("logs/sondes/S3120.json", "{\"serial\":\"S3120\"}\n");
        dir.write("logs/sondes/S3120458.json", "{\"serial\":\"S3120458\"}\n");
    }
    // The script appends its argument to "ran" beside itself, so the file exists once the script
    // has run for whatever command. Nothing here removes it, so a test has to check for "not run"
    // before it makes a request that is meant to run.
    bool script_ran() const { return access((dir / "ran").c_str(), F_OK) == 0; }
};

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by
// the server into an error return; without it SIGPIPE could end the test process.
bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Collects the answer until the server closes the connection, then closes fd itself, so the caller
// must not use fd again. The 15 seconds limit each wait for more bytes, not the whole read, and on
// a timeout whatever has come so far is returned.
std::string read_until_closed(int fd) {
    std::string out;
    char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 15000) > 0) {
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

// The answer without its Date, which may differ from one second to the next.
std::string without_date(const std::string& raw) {
    const auto at = raw.find("\r\nDate: ");
    if (at == std::string::npos) return raw;
    // The search starts at + 2 to skip the CRLF before "Date" and find the one that ends the line.
    // In "A\r\nDate: D\r\nB" at is 1 and the second CRLF is at 10, which leaves "A\r\nB".
    return raw.substr(0, at) + raw.substr(raw.find("\r\n", at + 2));
}

// The request split after each of its bytes, every split on a connection of
// its own, all at once: the first parts, a pause, then the rests.
std::vector<std::string> answers_split_at_every_byte(int port, const std::string& request) {
    std::vector<int> fds;
    // k is the length of the first part and stops one short of the full size, so neither part is
    // empty. A request of 4 bytes gives three connections, split 1+3, 2+2 and 3+1, with the
    // connection for k stored at fds[k - 1].
    for (size_t k = 1; k < request.size(); ++k) {
        const int fd = connect_local(port);
        const int one = 1;
        // With Nagle's algorithm on, a small segment may be held back while earlier data is
        // unacknowledged. Turning it off sends each part at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        send_all(fd, request.substr(0, k));
        fds.push_back(fd);
    }
    // Gives the server time to read the first parts on their own. Without the pause both parts
    // could arrive in one read, and the split would test nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (size_t k = 1; k < request.size(); ++k) send_all(fds[k - 1], request.substr(k));
    std::vector<std::string> out;
    for (const int fd : fds) out.push_back(without_date(read_until_closed(fd)));
    return out;
}

// Sends the bytes, then ends the sending side: the server sees the peer stop.
std::string exchange_then_stop_sending(int port, const std::string& bytes) {
    const int fd = connect_local(port);
    send_all(fd, bytes);
    // Only the sending direction is closed, so the answer can still be read from the same socket.
    shutdown(fd, SHUT_WR);
    return read_until_closed(fd);
}

TEST(RequestHead, SplitAtEveryByteIsAnsweredAsWhole) {
    HeadStation st;
    RunningServer s(st.dir.path());
    // Several rows would give a different answer if the server acted on a partial head. Cut after
    // "serial=S3120", the sonde request names the other log, which also exists.
    const struct {
        const char* request;
        int status;
    } cases[] = {
        {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"GET /api/log?lines=2 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"GET /api/sonde.log?serial=S3120458 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n\r\n", 403},
        {"GET /index.html HTTP/1.0\n\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string whole = http_exchange(s.port(), c.request);
        // An assertion rather than an expectation, because the unsplit answer is the reference for
        // all the splits that follow.
        ASSERT_EQ(parse_http_response(whole).status, c.status) << whole;
        const auto split = answers_split_at_every_byte(s.port(), c.request);
        for (size_t k = 0; k < split.size(); ++k)
            EXPECT_EQ(split[k], without_date(whole)) << "split after byte " << k + 1;
    }
    EXPECT_FALSE(st.script_ran());
}

TEST(RequestHead, HeadBeyondTheLimitGets431AndRunsNothing) {
    HeadStation st;
    RunningServer s(st.dir.path());
    // Longer than the 8191 byte limit by itself, so a request line that holds it is already too
    // long before any header. The row padded with 8100 goes over only through its headers: its
    // head is 8197 bytes, and the Origin line ends at byte 8167.
    const std::string pad(8200, 'a');
    const std::string cross = "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n\r\n";
    const struct {
        const char* name;
        std::string first, rest;  // rest empty: sent in one piece
    } cases[] = {
        {"padded cross-site POST", "POST /api/stop?" + pad + " HTTP/1.1\r\nHost: x\r\n" + cross,
         ""},
        {"padded cross-site POST in two parts", "POST /api/stop?" + pad + " HTTP/1.1\r\n",
         "Host: x\r\n" + cross},
        {"padded POST, headers within the limit",
         "POST /api/restart?" + std::string(8100, 'a') + " HTTP/1.1\r\nHost: x\r\n" + cross, ""},
        {"many headers", "POST /api/start HTTP/1.1\r\n" + std::string(9000, 'X') + "\r\n\r\n", ""},
        {"long GET", "GET /index.html?" + pad + " HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the two-part row the first piece alone is over the limit and has no blank line, so
        // the refusal cannot depend on the headers in the second piece.
        const std::string got = c.rest.empty()
                                    ? http_exchange(s.port(), c.first)
                                    : http_exchange_in_two_parts(s.port(), c.first, c.rest);
        const HttpResponse r = parse_http_response(got);
        EXPECT_EQ(r.status_line, "HTTP/1.1 431 Error");
        EXPECT_EQ(r.body, "request head longer than 8191 bytes\n");
        // Stops here on a cut-off answer, before headers.at, which would throw if Content-Length
        // were absent.
        ASSERT_TRUE(r.complete) << got;
        EXPECT_EQ(r.headers.at("Content-Length"), std::to_string(r.body.size()));
    }
    EXPECT_FALSE(st.script_ran());
}

TEST(RequestHead, APeerThatStopsSendingIsAnsweredOnWhatCameButControlIsNotRun) {
    HeadStation st;
    RunningServer s(st.dir.path());
    // No row has the blank line that ends a head. Page requests are still answered from what
    // arrived, while control requests get 400.
    const struct {
        const char* sent;
        int status;
    } cases[] = {
        {"GET /index.html", 200}, {"GET /index.html HTTP/1.1\r\nHost: x\r\n", 200},
        {"garbage", 404},         {"POST /api/start HTTP/1.1\r\nHost: 127.0.0.1\r\n", 400},
        {"POST /api/stop", 400},
    };
    for (const auto& c : cases) {
        const auto r = parse_http_response(exchange_then_stop_sending(s.port(), c.sent));
        EXPECT_EQ(r.status, c.status) << c.sent;
    }
    // Has to come before the complete request below, since the mark stays once it is made.
    EXPECT_FALSE(st.script_ran());
    // The same control request whole runs.
    EXPECT_EQ(http_request(s.port(), "POST", "/api/start").status, 200);
    // Shows that the script and its mark work, so the earlier check did not pass merely because no
    // mark could be made.
    EXPECT_TRUE(st.script_ran());
}

}  // namespace

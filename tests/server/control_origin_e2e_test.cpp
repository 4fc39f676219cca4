// Control requests from other sites are refused before the control script runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

struct MarkerStation {
    TempDir dir;
    MarkerStation() {
        // Every run of the script leaves a mark: the refused requests must leave none.
        dir.write("orva.sh", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/ran\"\necho ok\n",
                  0755);
    }
    bool script_ran() const { return access((dir / "ran").c_str(), F_OK) == 0; }
};

}  // namespace

TEST(ControlOrigin, CrossSitePostIsRefusedAndRunsNothing) {
    MarkerStation st;
    RunningServer s(st.dir.path());
    for (const char* headers :
         {"Sec-Fetch-Site: cross-site\r\n", "Origin: http://evil.example\r\n"}) {
        const HttpResponse r = http_request(s.port(), "POST", "/api/stop", headers);
        EXPECT_EQ(r.status, 403) << headers;
        EXPECT_EQ(r.status_line, "HTTP/1.1 403 Error");
        EXPECT_EQ(r.headers.at("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_NE(r.body.find("cross-site"), std::string::npos);
    }
    EXPECT_FALSE(st.script_ran());
}

TEST(ControlOrigin, SameOriginAndPlainClientsPass) {
    MarkerStation st;
    RunningServer s(st.dir.path());
    const std::string host = "127.0.0.1:" + std::to_string(s.port());
    // http_request sends "Host: 127.0.0.1" without the port; send our own heads.
    for (const std::string& headers :
         {std::string("Host: ") + host + "\r\nSec-Fetch-Site: same-origin\r\n",
          std::string("Host: ") + host + "\r\nOrigin: http://" + host + "\r\n",
          std::string("Host: ") + host + "\r\n"}) {
        const auto r = parse_http_response(
            http_exchange(s.port(), "POST /api/start HTTP/1.1\r\n" + headers + "\r\n"));
        EXPECT_NE(r.status, 403) << headers;
    }
}

TEST(ControlOrigin, HeadersInALaterSegmentAreStillSeen) {
    MarkerStation st;
    RunningServer s(st.dir.path());
    // The request line, padded, arrives first; the refusing header a moment later.
    const std::string first = "POST /api/stop?" + std::string(3000, 'p') + " HTTP/1.1\r\n";
    const std::string rest = "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n\r\n";
    const std::string got = http_exchange_in_two_parts(s.port(), first, rest);
    EXPECT_EQ(parse_http_response(got).status, 403) << got;
    EXPECT_FALSE(st.script_ran());
}

TEST(ControlOrigin, OtherPathsAreNotChecked) {
    MarkerStation st;
    st.dir.write("web/index.html", "hi");
    RunningServer s(st.dir.path());
    EXPECT_EQ(http_request(s.port(), "GET", "/", "Sec-Fetch-Site: cross-site\r\n").status, 200);
    EXPECT_EQ(http_request(s.port(), "GET", "/api/stop", "Sec-Fetch-Site: cross-site\r\n").status,
              405);
}

namespace {

// Without a control key, a page on a name that resolves to the station is of
// the station's own origin to the browser: only its Host gives it away.
TEST(ControlHost, OnlyIpLiteralsLocalhostAndListedNamesMayControl) {
    MarkerStation st;
    st.dir.write("allowed_hosts", "# the names of this station\n  station.lan \n\nother.lan\n");
    RunningServer s(st.dir.path());
    const struct {
        const char* host;  // nullptr: no Host header
        int status;
    } cases[] = {
        {"127.0.0.1", 200},
        {"192.168.1.20:8073", 200},
        {"[::1]:8073", 200},
        {"[fe80::1]", 200},
        {"localhost:8073", 200},
        {"LocalHost", 200},
        {"station.lan", 200},
        {"Station.LAN:8073", 200},
        {"other.lan:80", 200},
        {nullptr, 200},
        {"evil.example", 403},
        {"evil.example:8073", 403},
        {"127.0.0.1.evil.example", 403},
        {"localhost.evil.example", 403},
        {"station.lan.evil.example", 403},
        {"# the names of this station", 403},
        {"", 403},
        {"::1", 403},
        {"[::1", 403},
        {"127.0.0.1:", 403},
        {"127.0.0.1:80x", 403},
        {"station.lan:8073:1", 403},
    };
    for (const auto& c : cases) {
        std::string head = "POST /api/stop HTTP/1.1\r\n";
        if (c.host) {
            // The shape of a rebound page: same-origin in every header it sends.
            head += std::string("Host: ") + c.host + "\r\nOrigin: http://" + c.host +
                    "\r\nSec-Fetch-Site: same-origin\r\n";
        }
        const auto r = parse_http_response(http_exchange(s.port(), head + "\r\n"));
        EXPECT_EQ(r.status, c.status) << (c.host ? c.host : "no Host");
        EXPECT_EQ(st.script_ran(), c.status == 200) << (c.host ? c.host : "no Host");
        unlink((st.dir / "ran").c_str());
        if (c.status == 403) {
            EXPECT_NE(r.body.find("allowed_hosts"), std::string::npos) << r.body;
        }
    }
    // Reading is not control.
    const auto page = parse_http_response(
        http_exchange(s.port(), "GET /api/status HTTP/1.1\r\nHost: evil.example\r\n\r\n"));
    EXPECT_EQ(page.status, 200);
}

// With a control key the key decides, whatever the Host.
TEST(ControlHost, AStationWithAKeyDoesNotLookAtTheHost) {
    MarkerStation st;
    const std::string key = "0123456789abcdef0123";
    st.dir.write("control.key", key, 0600);
    RunningServer s(st.dir.path());
    const auto r = parse_http_response(http_exchange(
        s.port(), "POST /api/start HTTP/1.1\r\nHost: station.example\r\nAuthorization: Bearer " +
                      key + "\r\n\r\n"));
    EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace

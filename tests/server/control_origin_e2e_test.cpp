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

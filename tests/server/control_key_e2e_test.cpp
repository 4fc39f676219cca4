// A station with a control key: which control requests run the script, for
// every state of the key file and every kind of Authorization header. One
// server serves the whole table, so the key file is seen to be read afresh.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

constexpr int kNobody = 65534;

// Root reads every file, so as root the server runs as nobody, who owns the
// station; otherwise it runs as the test's own user.
struct KeyStation {
    TempDir dir;
    int server_uid = geteuid() == 0 ? kNobody : -1;

    KeyStation() {
        // Every run of the script leaves a mark.
        dir.write("orva.sh", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/ran\"\necho ok\n",
                  0755);
        dir.write("web/index.html", "hi");
        give_to_server(dir.path());
        give_to_server(dir / "orva.sh");
        give_to_server(dir / "web");
        give_to_server(dir / "web/index.html");
    }
    void give_to_server(const std::string& path) const {
        if (server_uid < 0) return;
        ASSERT_EQ(lchown(path.c_str(), server_uid, server_uid), 0) << path;
    }
    std::string key_path() const { return dir / "control.key"; }
    void write_key(const std::string& content, int mode = 0600) const {
        dir.write("control.key", content, mode);
        give_to_server(key_path());
    }
    void remove_key() const { std::filesystem::remove_all(key_path()); }
    // True when the script ran since the last call.
    bool script_ran() const { return unlink((dir / "ran").c_str()) == 0; }
};

std::string bearer(const std::string& key) {
    return "Authorization: Bearer " + key + "\r\n";
}

const std::string kGoodKey = "k3y-0f-16-bytes!";  // exactly the shortest key taken
const std::string kLongKey = std::string(64, 'c') + "0123456789abcdef";

TEST(ControlKey, KeyFileStatesTimesAuthorizationHeaders) {
    KeyStation st;
    RunningServer s(st.dir.path(), {}, st.server_uid);

    enum Expect { kOpen, kKeyed, kRefused };
    const struct {
        const char* name;
        std::function<void()> make;
        std::string key;  // what "the right key" sends
        Expect expect;
        const char* reason;  // in the body of every 403
    } states[] = {
        {"absent", [] {}, kGoodKey, kOpen, ""},
        {"empty", [&] { st.write_key(""); }, kGoodKey, kRefused, "empty"},
        {"white space only", [&] { st.write_key(" \t\r\n \n"); }, kGoodKey, kRefused, "empty"},
        {"15 bytes", [&] { st.write_key(kGoodKey.substr(1)); }, kGoodKey.substr(1), kRefused,
         "fewer than 16 bytes"},
        {"good, 16 bytes", [&] { st.write_key(kGoodKey); }, kGoodKey, kKeyed, ""},
        {"good, in white space with a trailing newline",
         [&] { st.write_key("  " + kLongKey + "\n"); }, kLongKey, kKeyed, ""},
        {"mode 0644", [&] { st.write_key(kGoodKey, 0644); }, kGoodKey, kRefused,
         "readable by group or others"},
        {"mode 0640", [&] { st.write_key(kGoodKey, 0640); }, kGoodKey, kRefused,
         "readable by group or others"},
        {"mode 0620", [&] { st.write_key(kGoodKey, 0620); }, kGoodKey, kRefused,
         "writable by group or others"},
        {"mode 0602", [&] { st.write_key(kGoodKey, 0602); }, kGoodKey, kRefused,
         "writable by group or others"},
        {"mode 0622", [&] { st.write_key(kGoodKey, 0622); }, kGoodKey, kRefused,
         "writable by group or others"},
        {"unreadable", [&] { st.write_key(kGoodKey, 0000); }, kGoodKey, kRefused, "cannot be read"},
        {"a directory",
         [&] {
             st.dir.mkdir("control.key");
             st.give_to_server(st.key_path());
         },
         kGoodKey, kRefused, "not a regular file"},
        {"a FIFO (must not hang)",
         [&] {
             ASSERT_EQ(mkfifo(st.key_path().c_str(), 0600), 0);
             st.give_to_server(st.key_path());
         },
         kGoodKey, kRefused, "not a regular file"},
    };
    for (const auto& state : states) {
        st.remove_key();
        state.make();
        const std::string& key = state.key;
        std::string wrong = key;
        wrong.back() = wrong.back() == 'x' ? 'y' : 'x';
        const struct {
            const char* name;
            std::string headers;
            bool right;
        } headers[] = {
            {"none", "", false},
            {"wrong scheme", "Authorization: Basic " + key + "\r\n", false},
            {"wrong key", bearer(wrong), false},
            {"right key", bearer(key), true},
            {"a prefix of the key", bearer(key.substr(0, key.size() - 1)), false},
            {"the key and more", bearer(key + "0"), false},
            {"the key twice", bearer(key + key), false},
        };
        for (const auto& h : headers) {
            SCOPED_TRACE(std::string(state.name) + " x " + h.name);
            const HttpResponse r = http_request(s.port(), "POST", "/api/start", h.headers);
            const bool ran = st.script_ran();
            switch (state.expect) {
                case kOpen:
                    EXPECT_EQ(r.status, 200);
                    EXPECT_TRUE(ran);
                    continue;
                case kKeyed:
                    EXPECT_EQ(r.status, h.right ? 200 : 401);
                    EXPECT_EQ(ran, h.right);
                    break;
                case kRefused:
                    EXPECT_EQ(r.status, 403);
                    EXPECT_FALSE(ran);
                    EXPECT_NE(r.body.find(state.reason), std::string::npos) << r.body;
                    break;
            }
            if (r.status == 200) continue;
            EXPECT_EQ(r.headers.at("Content-Type"), "text/plain; charset=utf-8");
            // One line, and never the key.
            EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << r.body;
            EXPECT_EQ(r.body.find(key.substr(0, 8)), std::string::npos) << r.body;
        }
    }
    const std::string printed = s.process().out() + s.process().err();
    EXPECT_EQ(printed.find(kGoodKey.substr(0, 8)), std::string::npos) << printed;
    EXPECT_EQ(printed.find(kLongKey.substr(0, 8)), std::string::npos) << printed;
}

TEST(ControlKey, ReadOnlyRequestsNeedNoKeyAndWrongMethodsStillGet405) {
    KeyStation st;
    st.write_key(kGoodKey);
    RunningServer s(st.dir.path(), {}, st.server_uid);
    EXPECT_EQ(http_request(s.port(), "GET", "/").status, 200);
    EXPECT_EQ(http_request(s.port(), "GET", "/api/status").status, 200);
    EXPECT_TRUE(st.script_ran());  // the status action runs without a key
    EXPECT_EQ(http_request(s.port(), "GET", "/api/stop").status, 405);
    EXPECT_FALSE(st.script_ran());
}

TEST(ControlKey, BothTheKeyAndTheCrossSiteCheckMustPass) {
    KeyStation st;
    st.write_key(kGoodKey);
    RunningServer s(st.dir.path(), {}, st.server_uid);
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {bearer(kGoodKey) + "Sec-Fetch-Site: same-origin\r\n", 200},
        {bearer(kGoodKey) + "Sec-Fetch-Site: cross-site\r\n", 403},
        {"Sec-Fetch-Site: same-origin\r\n", 401},
    };
    for (const auto& c : cases) {
        const HttpResponse r = http_request(s.port(), "POST", "/api/restart", c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers;
        EXPECT_EQ(st.script_ran(), c.status == 200) << c.headers;
    }
}

TEST(ControlKey, KeyInALaterSegmentIsStillSeen) {
    KeyStation st;
    st.write_key(kGoodKey);
    RunningServer s(st.dir.path(), {}, st.server_uid);
    // The padded request line arrives first, the key a moment later.
    const std::string first = "POST /api/start?" + std::string(3000, 'p') + " HTTP/1.1\r\n";
    const std::string rest = "Host: 127.0.0.1\r\n" + bearer(kGoodKey) + "\r\n";
    const std::string got = http_exchange_in_two_parts(s.port(), first, rest);
    EXPECT_EQ(parse_http_response(got).status, 200) << got;
    EXPECT_TRUE(st.script_ran());
}

}  // namespace

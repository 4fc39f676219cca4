// The tagged answers against the real orva-web: each answers 304 without a
// body to the tag it gave, a changed parameter, a grown log, a rewritten
// upload state or a moved station gives a new tag, an If-None-Match that is
// not a list of tags gets the whole answer, and the answers of the fixed
// set carry no tag at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

const char kConfig[] = "[station]\nlatitude = 48\nlongitude = 11\naltitude_m = 500\n";

std::string record(int i) {
    return "{\"type\":\"RS41\",\"datetime\":\"2024-05-01T10:00:" + std::to_string(10 + i) +
           "Z\",\"lat\":48." + std::to_string(100 + i) + ",\"lon\":11." + std::to_string(200 + i) +
           ",\"alt\":" + std::to_string(1000 + 5 * i) + "}\n";
}

std::string records(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += record(i);
    return s;
}

void append(const TempDir& d, const std::string& rel, const std::string& text) {
    std::ofstream(d / rel, std::ios::app) << text;
}

std::string etag(const HttpResponse& r) {
    const auto it = r.headers.find("ETag");
    return it == r.headers.end() ? "" : it->second;
}

HttpResponse get(int port, const std::string& target, const std::string& if_none_match = "") {
    return http_request(port, "GET", target,
                        if_none_match.empty() ? "" : "If-None-Match: " + if_none_match + "\r\n");
}

// A file changed a moment ago gives no tag until its change is clearly in the
// past (20 ms; up to 3 s where the file system keeps coarse times).
std::string tag_of(int port, const std::string& target) {
    for (int i = 0; i < 80; ++i) {
        const auto r = get(port, target);
        if (!etag(r).empty()) return etag(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << target << " never got a tag";
    return "";
}

class ConditionalAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        d.write("config.ini", kConfig);
        d.write("logs/sondes/A.json", records(0, 20));
        d.write("logs/sondes/B.json", records(0, 5));
        d.write("data/uploads.json", "{\"targets\":[]}");
    }
    TempDir d;
};

const char* const kTagged[] = {"/api/overview", "/api/coverage", "/api/sonde?serial=A",
                               "/api/uploads"};

}  // namespace

TEST_F(ConditionalAnswers, TheirOwnTagGets304WithoutABody) {
    RunningServer s(d.path());
    for (const char* target : kTagged) {
        const std::string tag = tag_of(s.port(), target);
        EXPECT_EQ(tag.rfind("W/\"", 0), 0u) << target;
        for (const std::string& inm : {tag, "\"other\", " + tag, std::string("*")}) {
            const auto r = get(s.port(), target, inm);
            EXPECT_EQ(r.status_line, "HTTP/1.1 304 Not Modified") << target << " " << inm;
            EXPECT_EQ(r.body, "") << target;
            EXPECT_EQ(r.headers.count("Content-Length"), 0u) << target;
            EXPECT_EQ(etag(r), tag) << target;
        }
        const auto whole = get(s.port(), target, "W/\"0123\"");
        EXPECT_EQ(whole.status, 200) << target;
        EXPECT_EQ(etag(whole), tag) << target;
        EXPECT_NE(whole.body, "") << target;
    }
}

TEST_F(ConditionalAnswers, ParametersGiveTheirOwnTags) {
    RunningServer s(d.path());
    const struct {
        const char* base;
        const char* other;
    } cases[] = {
        {"/api/overview", "/api/overview?hours=48"},
        {"/api/overview", "/api/overview?points=20"},
        {"/api/sonde?serial=A", "/api/sonde?serial=A&points=10"},
        {"/api/sonde?serial=A", "/api/sonde?serial=B"},
    };
    for (const auto& c : cases) {
        const std::string base = tag_of(s.port(), c.base);
        EXPECT_NE(tag_of(s.port(), c.other), base) << c.other;
        EXPECT_EQ(get(s.port(), c.other, base).status, 200) << c.other;
    }
    // The same parameters spelled otherwise are the same answer.
    EXPECT_EQ(get(s.port(), "/api/overview?hours=24&points=300", tag_of(s.port(), "/api/overview"))
                  .status,
              304);
}

TEST_F(ConditionalAnswers, WhatTheyAreBuiltFromChanging) {
    RunningServer s(d.path());
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<const char*> changed;  // the answers that must be sent again
        const char* shows;                 // in the first of them afterwards
    } cases[] = {
        {"a record appended",
         [&] { append(d, "logs/sondes/A.json", record(20)); },
         {"/api/overview", "/api/coverage", "/api/sonde?serial=A"},
         "\"alt\":1100"},
        {"a log rewritten",
         [&] { d.write("logs/sondes/B.json", records(30, 33)); },
         {"/api/overview", "/api/coverage"},
         "\"alt\":1160"},
        {"the upload state renamed over",
         [&] {
             d.write("data/uploads.json.new", "{\"targets\":[{\"name\":\"x\"}]}");
             rename((d / "data/uploads.json.new").c_str(), (d / "data/uploads.json").c_str());
         },
         {"/api/uploads"},
         "\"name\":\"x\""},
        {"the station moved",
         [&] { d.write("config.ini", "[station]\nlatitude = 47\nlongitude = 11\n"); },
         {"/api/coverage", "/api/overview", "/api/sonde?serial=A"},
         "\"lat\":47"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> before;
        for (const char* target : c.changed) before.push_back(tag_of(s.port(), target));
        c.change();
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Once tagged again (a file just changed gives no tag), the tag is new.
            EXPECT_NE(tag_of(s.port(), c.changed[i]), before[i]) << c.what << ": " << c.changed[i];
            const auto r = get(s.port(), c.changed[i], before[i]);
            EXPECT_EQ(r.status, 200) << c.what << ": " << c.changed[i];
            if (i == 0) {
                EXPECT_NE(r.body.find(c.shows), std::string::npos) << c.what << r.body;
            }
        }
    }
}

TEST_F(ConditionalAnswers, ABadIfNoneMatchGetsTheWholeAnswer) {
    RunningServer s(d.path());
    const std::string tag = tag_of(s.port(), "/api/overview");
    const std::string bare = tag.substr(2);  // "..." without W/
    const std::string bad[] = {
        tag.substr(3, 32),     tag + " x", tag.substr(0, tag.size() - 1), "W/", "\"\"",
        std::string(6000, '"')};
    for (const std::string& inm : bad) {
        const auto r = get(s.port(), "/api/overview", inm);
        EXPECT_EQ(r.status, 200) << inm.substr(0, 40);
        EXPECT_NE(r.body.find("\"sondes\":["), std::string::npos) << inm.substr(0, 40);
    }
    EXPECT_EQ(get(s.port(), "/api/overview", bare).status, 304);
}

TEST_F(ConditionalAnswers, TheFixedAnswersCarryNoTag) {
    d.write("web/index.html", "<p>x</p>");
    RunningServer s(d.path());
    for (const char* target : {"/api/radiosondes", "/api/config", "/api/log", "/",
                               "/api/sonde?serial=NONE", "/api/nothing"}) {
        const auto r = get(s.port(), target, "*");
        EXPECT_NE(r.status, 304) << target;
        EXPECT_EQ(r.headers.count("ETag"), 0u) << target;
    }
}

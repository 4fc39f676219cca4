/*
 * Exercises the HTTP layer from the request's text to the bytes on the wire: splitting the request
 * line and the query, composing the head, sending bodies from memory or from an open file, and
 * answering pages from a web directory. The socket tests put a reader thread on one end of a
 * socketpair, since a large body would otherwise block the sender, and close the sending end so
 * that the reader sees the end and can be joined. The page tests share a fixture whose temporary
 * directory is the app's web_dir.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "handler.h"
#include "http/http.h"
#include "http/static_file_memory.h"
#include "temp_dir.h"

// Pairs part at '&' and each pair at its first '=', so "a=b=c" gives a the value "b=c". Empty
// pieces are dropped, but "=5" is kept under the empty key. A key without '=' has an empty value,
// which replaces an earlier one just as any later value does. Nothing is decoded: "%20" and '+'
// stay as they are.
TEST(ParseQuery, Table) {
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* query;
        Map expected;
    } cases[] = {
        {"", {}},
        {"lines=5", {{"lines", "5"}}},
        {"lines=5&lines=7", {{"lines", "7"}}},
        {"lines", {{"lines", ""}}},
        {"lines=5&lines", {{"lines", ""}}},
        {"=5&&lines=9&", {{"", "5"}, {"lines", "9"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&&&", {}},
        {"a+b=%20", {{"a+b", "%20"}}},
        {"K=1&k=2", {{"K", "1"}, {"k", "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.expected) << c.query;
}

// The first two words are the method and the target, whatever ASCII white space parts them, so
// even a target on the next line is taken. The target splits at its first '?': "/a?b?c" gives the
// path "/a" and the query "b?c". Text without words gives empty strings, not an error.
TEST(ParseRequest, WordsAndTarget) {
    const struct {
        const char* text;
        const char* method;
        const char* path;
        const char* query;
    } cases[] = {
        {"GET /?x=1 HTTP/1.1\r\n", "GET", "/", "x=1"},
        {"GET /api/log?lines=5&lines=7 HTTP/1.1\r\n", "GET", "/api/log", "lines=5&lines=7"},
        {"GET /a? HTTP/1.1", "GET", "/a", ""},
        {"GET /a?b?c", "GET", "/a", "b?c"},
        {"GET\r\n/next-line\r\n", "GET", "/next-line", ""},
        {" \t\v\f\r\n", "", "", ""},
        {"", "", "", ""},
        {"POST\t/api/start\x0bHTTP/1.0", "POST", "/api/start", ""},
    };
    for (const auto& c : cases) {
        const Request r = parse_request(c.text);
        EXPECT_EQ(r.method, c.method) << c.text;
        EXPECT_EQ(r.path, c.path) << c.text;
        EXPECT_EQ(r.query, c.query) << c.text;
    }
}

TEST(ParseRequest, HighBytesAreNotWhiteSpace) {
    // 0x85 and 0xA0 are white space in some locales; here they are bytes of a word.
    const Request r = parse_request("GET /\x85\xa0x HTTP/1.1");
    EXPECT_EQ(r.path, "/\x85\xa0x");
}

// The last argument is the time for the Date line in seconds since 1970; passing 0 makes the whole
// head a fixed text that can be compared byte for byte.
TEST(Response, ExactHead) {
    const std::string out = format_response(200, "text/plain", "x", 0);
    EXPECT_EQ(out,
              "HTTP/1.1 200 OK\r\n"
              "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
              "Server: orva-web\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 1\r\n"
              "Cache-Control: no-store\r\n"
              "Connection: close\r\n"
              "\r\n"
              "x");
}

// A code without a phrase of its own, such as 403, falls back to "Error".
TEST(Response, ReasonPhrases) {
    EXPECT_STREQ(reason_phrase(200), "OK");
    EXPECT_STREQ(reason_phrase(404), "Not Found");
    EXPECT_STREQ(reason_phrase(405), "Method Not Allowed");
    EXPECT_STREQ(reason_phrase(500), "Error");
    EXPECT_STREQ(reason_phrase(403), "Error");
    // 23 characters are the 20 of the status line with its CR LF and the first three of "Date", so
    // the check does not depend on the time given.
    EXPECT_EQ(format_response(500, "image/png", "", 1700000000).substr(0, 23),
              "HTTP/1.1 500 Error\r\nDat");
}

TEST(Response, SendsWholeBodyOverSocket) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string body(300000, 'b');  // larger than the socket buffer: needs a reader
    // A NUL as the first byte shows that the body goes by its length: handled as a C string it
    // would be sent as empty.
    body[0] = '\0';
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
    });
    send_response(sv[0], 200, "application/json", body);
    // Without this close the reader's last read would wait for more bytes and the join would never
    // return.
    close(sv[0]);
    reader.join();
    close(sv[1]);
    const auto end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(got.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(got.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(got.substr(end + 4), body);
}

// There is no expectation after the send: the test passes by getting to its end, as the signal's
// default action would kill the whole test process.
TEST(Response, PeerGoneIsNotFatal) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    send_response(sv[0], 200, "text/plain", "x");  // would raise SIGPIPE without MSG_NOSIGNAL
    close(sv[0]);
}

// The second argument bounds the result to the file's last bytes, so 4 of "0123456789" gives
// "6789". A missing file, an empty one and a directory all give "", and a caller cannot tell them
// apart by the result.
TEST(ReadFile, TailAndWhole) {
    TempDir d;
    d.write("ten", "0123456789");
    d.write("empty", "");
    EXPECT_EQ(read_file(d / "ten", 4), "6789");
    EXPECT_EQ(read_file(d / "ten", 10), "0123456789");
    EXPECT_EQ(read_file(d / "ten", 11), "0123456789");
    EXPECT_EQ(read_file(d / "ten", 0), "");
    EXPECT_EQ(read_file(d / "empty", 10), "");
    EXPECT_EQ(read_file(d / "missing", 10), "");
    EXPECT_EQ(read_file(d.path(), 10), "");  // a directory reads as nothing
    // The explicit length 6 keeps the bytes after the NUL, where a string made from the bare
    // literal would stop at "a".
    d.write("bin", std::string("a\0b\r\n\xff", 6));
    EXPECT_EQ(read_file(d / "bin", 100), std::string("a\0b\r\n\xff", 6));
}

// A plain blocking open of a FIFO waits for a writer, so a regression here shows as a test that
// hangs. /dev/zero never reports an end, so the bound has to stop the reading itself.
TEST(ReadFile, FifoAndDeviceDoNotHangOrRunAway) {
    TempDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(read_file(d / "fifo", 64), "");           // no writer: nothing, at once
    EXPECT_EQ(read_file("/dev/zero", 64).size(), 64u);  // endless: bounded by max_bytes
}

// Only the very end of the name counts, with its dot: "a.js.map" is not a script and "/w/html" is
// not a page. Endings that are not known, and known ones in capitals, get text/plain.
TEST(ContentType, ByEndingCaseSensitive) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"/w/index.html", "text/html"},          {"/w/a.css", "text/css"},
        {"/w/app.js", "application/javascript"}, {"/w/data.json", "application/json"},
        {"/w/i.svg", "image/svg+xml"},           {"/w/logo.png", "image/png"},
        {"/w/logo.PNG", "text/plain"},           {"/w/a.htm", "text/plain"},
        {"/w/a.js.map", "text/plain"},           {"/w/html", "text/plain"},
    };
    for (const auto& c : cases) EXPECT_STREQ(content_type_for(c.name), c.type) << c.name;
}

namespace {

// What a client reads of `r` sent on a socket: the head and the body.
struct Sent {
    // The head keeps its closing blank line; if no blank line came at all, everything received is
    // in the head.
    std::string head, body;
};

// `between(got)` runs on the reading side after every read, with what has come
// so far; it reads 16 KiB at a time, so the sender is held up by it.
Sent sent_over_socket(const Response& r, const std::function<void(size_t)>& between = nullptr) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
    std::string got;
    std::thread reader([&] {
        char buf[16384];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof(buf))) > 0) {
            got.append(buf, static_cast<size_t>(n));
            // Called on the reader's thread while send_response may still be sending on the
            // caller's, so a callback can change the file in the middle of an answer. The size it
            // gets counts the head too.
            if (between) between(got.size());
        }
    });
    send_response(sv[0], r);
    close(sv[0]);
    reader.join();
    close(sv[1]);
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) return {got, ""};
    return {got.substr(0, end + 4), got.substr(end + 4)};
}

// 16 is the length of "Content-Length: ", and the value runs from there to the line's carriage
// return. A head without the line gives "".
std::string content_length(const std::string& head) {
    const auto at = head.find("Content-Length: ");
    return at == std::string::npos ? "" : head.substr(at + 16, head.find('\r', at) - at - 16);
}

}  // namespace

// A body sent from its file never goes beyond what the head announced, and a
// file whose size changes under it ends the answer rather than mixing old and
// new bytes; a log that is only appended to is sent as far as announced.
TEST(FileBodies, ASizeChangeMidwayEndsTheAnswer) {
    TempDir dir;
    const std::string path = dir / "f";
    // 4 MiB is far more than the reader has taken when the change comes, just past 64 KiB, so much
    // of the body is still to be sent.
    const std::string bytes(4 << 20, 'a');
    const struct {
        const char* name;
        bool appended_to;
        std::function<void()> change;
        bool whole;  // all announced bytes arrive, else fewer
    } cases[] = {
        {"unchanged", false, [] {}, true},
        {"grown", false, [&] { std::ofstream(path, std::ios::app) << std::string(4096, 'b'); },
         false},
        {"cut short", false, [&] { ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0); }, false},
        {"log appended to", true,
         [&] { std::ofstream(path, std::ios::app) << std::string(4096, 'b'); }, true},
        {"log cut short", true, [&] { ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the full file again, because the case before may have lengthened or cut
        // it.
        dir.write("f", bytes);
        Response r(200, "text/plain", "");
        r.source =
            std::make_shared<FileBody>(open(path.c_str(), O_RDONLY), bytes.size(), c.appended_to);
        bool changed = false;
        const Sent got = sent_over_socket(r, [&](size_t n) {
            // The change must happen once only, though this runs after every read; a second append
            // or cut would blur what the case tests.
            if (n > 64 * 1024 && !changed) {
                changed = true;
                c.change();
            }
        });
        EXPECT_EQ(content_length(got.head), std::to_string(bytes.size()));
        if (c.whole)
            EXPECT_EQ(got.body, bytes);
        else
            EXPECT_LT(got.body.size(), bytes.size());
        EXPECT_EQ(got.body.find('b'), std::string::npos);  // no byte of the change
    }
}

// GoogleTest builds a new fixture for each test, so files one test adds are not seen by the next.
// Two names are odd on purpose: "a..b.html" holds two dots without being a way up, and
// "a%20b.html" has a literal percent sign.
class StaticFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        app.web_dir = dir.path();
        dir.write("index.html", "<h1>hi</h1>");
        dir.write("a..b.html", "x");
        dir.write("sub/page.html", "sub");
        dir.write("a%20b.html", "pct");
    }
    TempDir dir;
    App app;
};

// "/a..b.html" names a file that exists, so it is the two dots that refuse it, not a failed
// lookup. A refusal is an empty optional, not a response with an error status.
TEST_F(StaticFiles, RefusedPaths) {
    for (const char* path : {"", "index.html", "/../index.html", "/sub/../index.html", "/a..b.html",
                             "/sub/", "/sub", "/missing.html"})
        EXPECT_FALSE(static_file_response(app, path).has_value()) << path;
}

// "/" stands for index.html. The path is not percent-decoded: "/a%20b.html" finds the file whose
// name holds those very characters.
TEST_F(StaticFiles, ServedPaths) {
    auto r = static_file_response(app, "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_type, "text/html");
    EXPECT_EQ(r->body, "<h1>hi</h1>");
    EXPECT_EQ(static_file_response(app, "/sub/page.html")->body, "sub");
    EXPECT_EQ(static_file_response(app, "/a%20b.html")->body, "pct");
}

// 2097152 is 2 · 1024 · 1024, and over.txt is one byte longer. The bytes of max.txt are checked as
// a client receives them, since a response sent from its file does not carry them in its body
// member.
TEST_F(StaticFiles, TwoMebibyteBoundary) {
    dir.write("max.txt", std::string(2097152, 'm'));
    dir.write("over.txt", std::string(2097153, 'o'));
    // Larger than the page memory keeps: sent from the file, whole.
    const Sent max = sent_over_socket(*static_file_response(app, "/max.txt"));
    EXPECT_EQ(content_length(max.head), "2097152");
    EXPECT_EQ(max.body, std::string(2097152, 'm'));
    auto over = static_file_response(app, "/over.txt");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 200);
    EXPECT_EQ(over->body, "");
}

// Mode 0000 keeps even the owner from opening the file, but not root, hence the skip. The answer
// still has a value, unlike the one for a missing file.
TEST_F(StaticFiles, UnreadableFileIsAnEmptyPage) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    dir.write("secret.html", "s", 0000);
    auto r = static_file_response(app, "/secret.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "");
}

TEST_F(StaticFiles, SymlinkToFileIsFollowed) {
    ASSERT_EQ(symlink((dir / "index.html").c_str(), (dir / "link.html").c_str()), 0);
    EXPECT_EQ(static_file_response(app, "/link.html")->body, "<h1>hi</h1>");
}

// A page is answered from memory only while its bytes cannot have changed:
// after every kind of change, at once and once the change is old enough to be
// trusted, the answer is the file as it now is.
TEST_F(StaticFiles, AChangedPageIsNeverAnsweredFromMemory) {
    const std::string page = dir / "page.html";
    // Puts back the access and modification times after a change. The inode's change time cannot
    // be set this way and moves on, so it still tells of a change that size and modification time
    // hide.
    const auto put_back_times = [&](const struct stat& before) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
    };
    const auto rewrite_keeping_size_and_time = [&](const std::string& bytes) {
        struct stat before;
        ASSERT_EQ(stat(page.c_str(), &before), 0);
        // Opening for both reading and writing does not truncate, so the same file is overwritten
        // in place; the size stays only if the new bytes are as many as the old.
        std::ofstream(page, std::ios::binary | std::ios::in | std::ios::out) << bytes;
        put_back_times(before);
    };
    // The steps build on each other and their order matters: "cut short" leaves three bytes, and
    // "EEE" and "FFF" are three as well, so the size gives neither replacement away.
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"new", [&] { dir.write("page.html", "AAAA"); }},
        {"same size, times put back", [&] { rewrite_keeping_size_and_time("BBBB"); }},
        {"again at once", [&] { rewrite_keeping_size_and_time("CCCC"); }},
        {"grown", [&] { std::ofstream(page, std::ios::app) << "DD"; }},
        {"cut short", [&] { ASSERT_EQ(truncate(page.c_str(), 3), 0); }},
        {"replaced by rename",
         [&] {
             dir.write("next.html", "EEE");
             ASSERT_EQ(std::rename((dir / "next.html").c_str(), page.c_str()), 0);
         }},
        {"deleted and written anew, same size and time",
         [&] {
             struct stat before;
             ASSERT_EQ(stat(page.c_str(), &before), 0);
             ASSERT_EQ(unlink(page.c_str()), 0);
             dir.write("page.html", "FFF");
             put_back_times(before);
         }},
        {"touched", [&] { ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), nullptr, 0), 0); }},
    };
    // Reads the page with a plain stream, so the expected bytes do not pass through the code under
    // test.
    const auto current = [&] {
        std::ifstream in(page, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    // The count is not reset for this test, so only its growth from here on is compared.
    const std::uint64_t hits_before = remembered_page_hits();
    for (const auto& step : steps) {
        step.change();
        // Two requests straight after the change: if the first one stored the page, the second
        // must still not get stale bytes from the next quick rewrite.
        EXPECT_EQ(static_file_response(app, "/page.html")->body, current()) << step.what;
        EXPECT_EQ(static_file_response(app, "/page.html")->body, current()) << step.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // After the pause the first request may have to read the file again, and the second can
        // then come from memory. That makes at least one hit a step, so the eight steps must give
        // eight or more.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(static_file_response(app, "/page.html")->body, current()) << step.what;
    }
    // Once old enough, unchanged pages were answered from memory.
    EXPECT_GE(remembered_page_hits() - hits_before, static_cast<std::uint64_t>(std::size(steps)));
}

// If-None-Match against a tag, the 304's head, and a tag withheld while a
// file was changed too recently to tell a later change from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "http/conditional.h"
#include "http/http.h"
#include "station/answer_tag.h"

TEST(NoneMatchNames, Table) {
    const std::string tag = "W/\"abc\"";
    const struct {
        const char* header;
        bool names;
    } cases[] = {
        {"W/\"abc\"", true},
        {"\"abc\"", true},  // compared as weak tags are
        {"*", true},
        {" \t*", true},
        {"\"x\", W/\"abc\"", true},
        {"\"x\",W/\"abc\" ", true},
        {"W/\"abd\"", false},
        {"W/\"ab\"", false},
        {"", false},
        {"abc", false},              // not quoted
        {"W/\"abc", false},          // never closed
        {"W/\"abc\" junk", false},   // no comma between tags
        {"W/\"abc\", junk", false},  // a list that goes wrong is no list
        {"w/\"abc\"", false},        // W/ is upper case
        {"*, W/\"abc\"", false},     // "*" stands alone
        {"\"a\"bc\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(none_match_names(c.header, tag), c.names) << c.header;
}

TEST(NotModified, HeadWithoutBodyOrItsDescription) {
    const auto r = not_modified(std::string("W/\"t\""), std::string("W/\"t\""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 304);
    EXPECT_EQ(format_head(r->status, r->content_type, r->body.size(), 1700000000, r->etag),
              "HTTP/1.1 304 Not Modified\r\nDate: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
              "Server: orva-web\r\nETag: W/\"t\"\r\nCache-Control: no-store\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_FALSE(not_modified(std::nullopt, std::string("W/\"t\"")));
    EXPECT_FALSE(not_modified(std::string("*"), std::nullopt));
}

TEST(AnswerTag, EveryInputCountsAndARecentChangeGetsNone) {
    const timespec moment{1700000000, 500'000'000};
    struct stat st {};
    st.st_ino = 7;
    st.st_size = 100;
    st.st_ctim = {1699999999, 123'456'789};
    st.st_mtim = st.st_ctim;
    const auto tag_of = [&](const std::string& param, const struct stat& s) {
        AnswerTag t("answer", moment);
        t.add(param);
        t.add_file(s);
        return t.tag();
    };
    const auto base = tag_of("a", st);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->substr(0, 3), "W/\"");
    EXPECT_EQ(base->size(), 3u + 32 + 1);
    EXPECT_EQ(tag_of("a", st), base);
    EXPECT_NE(tag_of("b", st), base);
    struct stat grown = st;
    grown.st_size = 101;
    EXPECT_NE(tag_of("a", grown), base);
    struct stat other = st;
    other.st_ino = 8;
    EXPECT_NE(tag_of("a", other), base);
    // Texts go in with their lengths: "ab"+"" is not "a"+"b".
    AnswerTag one("answer", moment), two("answer", moment);
    one.add("ab");
    one.add("");
    two.add("a");
    two.add("b");
    EXPECT_NE(one.tag(), two.tag());
    // Changed 10 ms before the moment: a change in the same tick would not show.
    struct stat recent = st;
    recent.st_ctim = {1700000000, 490'123'457};
    EXPECT_FALSE(tag_of("a", recent));
}

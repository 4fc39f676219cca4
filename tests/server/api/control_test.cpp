// The control command: one shell word per text, and the script's joined
// output and result.
#include "station/control.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(ShellQuote, Form) {
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("/srv/it's"), "'/srv/it'\\''s'");
    EXPECT_EQ(shell_quote("a\\b\nc"), "'a\\b\nc'");
}

TEST(ShellQuote, TheShellReadsBackExactlyOneWord) {
    const std::string words[] = {
        "",           "plain",           "two words", "it's", "''",          "'\\''",
        "$(echo no)", "`echo no`",       "$HOME",     "a\\b", "line\nbreak", "*",
        "; echo no",  "\t\xff\xc3\xa9-", "-n",        "\"q\""};
    for (const auto& w : words) {
        int code = -1;
        // printf prints its one argument between brackets; a second word
        // would be a second bracket pair.
        const std::string out = run_cmd("printf '[%s]' " + shell_quote(w), &code);
        EXPECT_EQ(code, 0) << w;
        EXPECT_EQ(out, "[" + w + "]") << w;
    }
}

TEST(RunCmd, ResultCodes) {
    const struct {
        std::string command;
        int result;
        std::string output;
    } cases[] = {
        {"echo hi", 0, "hi\n"},
        {"sh -c 'echo out; echo err >&2; exit 3'", 3, "out\nerr\n"},
        {"exit 255", 255, ""},
        {"printf 'a\\000b'", 0, "a\0b"s},
        {"/nonexistent/orva.sh status", 127, ""},  // the shell's message is checked below
        {"kill -9 $$", SIGKILL, ""},
        {"kill -TERM $$", SIGTERM, ""},
    };
    for (const auto& c : cases) {
        int code = 12345;
        const std::string out = run_cmd(c.command, &code);
        EXPECT_EQ(code, c.result) << c.command;
        if (c.result != 127) {
            EXPECT_EQ(out, c.output) << c.command;
        }
    }
}

TEST(RunCmd, MissingScriptReportsTheShellsMessage) {
    int code = 0;
    const std::string out = run_cmd("'/nonexistent/orva.sh' status", &code);
    EXPECT_NE(code, 0);
    EXPECT_NE(out.find("/nonexistent/orva.sh"), std::string::npos) << out;
}

TEST(RunCmd, LongOutputArrivesWhole) {
    int code = -1;
    const std::string out =
        run_cmd("i=0; while [ $i -lt 3000 ]; do echo 0123456789; i=$((i+1)); done", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 33000u);
}

}  // namespace

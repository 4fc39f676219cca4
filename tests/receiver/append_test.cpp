// Appends to the station's files: a record that does not fit (a file-size
// limit, a full disk) leaves no part of itself behind and the next one that
// fits is written; a log that ends in a torn line gets the next record on a
// line of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "receiver/append.h"
#include "temp_dir.h"

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RecordFiles, ATornLastLineGetsTheFirstRecordOnALineOfItsOwn) {
    const struct {
        const char* name;
        const char* before;  // nullptr: no file
        std::string after;   // after two records
    } cases[] = {
        {"no file", nullptr, "{1}\n{2}\n"},
        {"empty file", "", "{1}\n{2}\n"},
        {"whole lines", "{0}\n", "{0}\n{1}\n{2}\n"},
        {"torn line", "{\"serial\":\"S1\",\"la", "{\"serial\":\"S1\",\"la\n{1}\n{2}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp / "S1.json";
        if (c.before) write_text(path, c.before);
        RecordFiles files;
        ASSERT_TRUE(files.append(path, "{1}\n"));
        ASSERT_TRUE(files.append(path, "{2}\n"));
        EXPECT_EQ(read_text(path), c.after);
    }
}

// The logs stay open between records; a log removed meanwhile (by the age
// limit, or by hand) is written anew, and more logs than may stay open all
// get their records.
TEST(RecordFiles, LogsKeptOpenFollowRemovalsAndTakeTurns) {
    TempDir tmp;
    RecordFiles files(2);
    const std::string a = tmp / "A.json", b = tmp / "B.json", c = tmp / "C.json";
    ASSERT_TRUE(files.append(a, "{a1}\n"));
    std::remove(a.c_str());
    ASSERT_TRUE(files.append(a, "{a2}\n"));
    for (int i = 0; i < 3; ++i)
        for (const auto& path : {a, b, c})
            ASSERT_TRUE(files.append(path, "{" + path.substr(path.size() - 6, 1) + "}\n"));
    EXPECT_EQ(read_text(a), "{a2}\n{A}\n{A}\n{A}\n");
    EXPECT_EQ(read_text(b), "{B}\n{B}\n{B}\n");
    EXPECT_EQ(read_text(c), "{C}\n{C}\n{C}\n");
}

// In a child process: the file-size limit at `limit` bytes, records of 300
// bytes appended until one fails; exits with that failure's errno, after
// one more try of a record of 50 bytes, which still fits (status 100 + errno
// then).
int append_under_limit(const std::string& path, rlim_t limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        RecordFiles files;
        const std::string record = std::string(299, 'x') + "\n";
        for (int i = 0; i < 100; ++i) {
            if (files.append(path, record)) continue;
            const int why = errno;
            if (!files.append(path, std::string(49, 'y') + "\n")) _exit(why);
            _exit(100 + why);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RecordFiles, ARecordBeyondTheFileSizeLimitIsCutOffWhole) {
    TempDir tmp;
    const std::string path = tmp / "S1.json";
    // Three records fit; the fourth's first 100 bytes would, and are taken
    // back; a small record fits in what is left.
    EXPECT_EQ(append_under_limit(path, 1000), 100 + EFBIG);
    const std::string x = std::string(299, 'x') + "\n";
    EXPECT_EQ(read_text(path), x + x + x + std::string(49, 'y') + "\n");
}

TEST(AppendLine, ALineThatDoesNotFitLeavesNothingBehind) {
    TempDir tmp;
    const std::string path = tmp / "orva.log";
    write_text(path, "first\n");
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        const bool ok = append_line(path, "second line\n");
        _exit(ok ? 0 : errno);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_EQ(read_text(path), "first\n");
}

}  // namespace

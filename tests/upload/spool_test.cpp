// The spool: nothing appended is lost across restarts, torn records, limits
// and a SIGKILL; at most the batch in flight comes again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "temp_dir.h"
#include "upload/spool.h"

namespace {

upload::Spool::Limits small_segments() {
    upload::Spool::Limits limits;
    limits.segment_bytes = 100;  // a few records a segment, so batches cross segments
    return limits;
}

std::vector<std::string> drain(upload::Spool& spool, std::size_t batch = 7) {
    std::vector<std::string> all;
    for (int guard = 0; guard < 100000; ++guard) {
        upload::Spool::Batch b = spool.peek(batch);
        if (b.records.empty()) break;
        all.insert(all.end(), b.records.begin(), b.records.end());
        EXPECT_TRUE(spool.commit(b.end));
    }
    return all;
}

std::string rec(int i) {
    return "{\"n\":" + std::to_string(i) + "}";
}

TEST(Spool, DeliversInOrderAcrossSegmentsAndRestarts) {
    TempDir dir;
    std::vector<std::string> logs;
    {
        upload::Spool spool(dir / "q", small_segments(), nullptr);
        for (int i = 0; i < 25; ++i) ASSERT_TRUE(spool.append(rec(i)));
        EXPECT_EQ(spool.queued(), 25u);
        upload::Spool::Batch b = spool.peek(10);
        ASSERT_EQ(b.records.size(), 10u);
        EXPECT_EQ(b.records[9], rec(9));
        ASSERT_TRUE(spool.commit(b.end));
        EXPECT_EQ(spool.queued(), 15u);
        // Peeked but never confirmed: comes again after the restart.
        EXPECT_EQ(spool.peek(5).records.front(), rec(10));
    }
    upload::Spool spool(dir / "q", small_segments(), nullptr);
    EXPECT_EQ(spool.queued(), 15u);
    ASSERT_TRUE(spool.append(rec(25)));
    std::vector<std::string> rest = drain(spool);
    ASSERT_EQ(rest.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rest[i], rec(10 + i));
    EXPECT_EQ(spool.queued(), 0u);
    EXPECT_TRUE(drain(spool).empty());
}

TEST(Spool, TornRecordAndUnreadableCursorLoseNothing) {
    TempDir dir;
    // A power cut left a record without its line end, and a cursor that does
    // not read: both records before the tear come (again), then new ones.
    dir.write("q/000000000003.spool", "{\"a\":1}\n{\"b\":2}\n{\"torn");
    dir.write("q/cursor", "garbage");
    upload::Spool spool(dir / "q", {}, nullptr);
    EXPECT_EQ(spool.queued(), 2u);
    ASSERT_TRUE(spool.append("{\"c\":3}"));
    EXPECT_EQ(drain(spool), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
    // The cursor now reads, and a restart sends nothing again.
    upload::Spool again(dir / "q", {}, nullptr);
    EXPECT_EQ(again.queued(), 0u);
    EXPECT_TRUE(again.peek(10).records.empty());
}

TEST(Spool, ADamagedCursorStartsAgainAtTheOldestSegment) {
    // Each a cursor no commit writes: the segments present are all sent again,
    // and the spool goes on under names it reads back at the next start.
    for (const char* cursor :
         {"-1 0\n", "1000000000000 0\n", "18446744073709551616 0\n", "3 99999999999999999999\n",
          "3 0", "3 0 7\n", "3 +0\n", "3\n", "9 0\n", ""}) {
        SCOPED_TRACE(cursor);
        TempDir dir;
        dir.write("q/000000000003.spool", "{\"a\":1}\n");
        dir.write("q/000000000004.spool", "{\"b\":2}\n");
        dir.write("q/cursor", cursor);
        std::vector<std::string> logs;
        {
            upload::Spool spool(dir / "q", {}, [&](const std::string& l) { logs.push_back(l); });
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_NE(logs[0].find("cursor in " + dir / "q" + " is damaged"), std::string::npos);
            EXPECT_EQ(spool.queued(), 2u);
            ASSERT_TRUE(spool.append("{\"c\":3}"));
        }
        upload::Spool spool(dir / "q", {}, nullptr);
        EXPECT_EQ(drain(spool), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
        for (const auto& entry : std::filesystem::directory_iterator(dir / "q")) {
            const std::string name = entry.path().filename();
            EXPECT_TRUE(name == "cursor" || name.size() == 18) << name;
        }
    }
    // A cursor that reads, naming the segment after the newest, is no damage.
    TempDir dir;
    dir.write("q/000000000003.spool", "{\"a\":1}\n");
    dir.write("q/cursor", "4 0\n");
    std::vector<std::string> logs;
    upload::Spool spool(dir / "q", {}, [&](const std::string& l) { logs.push_back(l); });
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(spool.queued(), 0u);
}

TEST(Spool, ADamagedRecordIsSkippedAndTheRestSent) {
    TempDir dir;
    // A power cut left NUL bytes over parts of records: over the middle of
    // one, and over the end of another with its line end, merging it with
    // the next, which is still whole after them.
    const std::string nuls(12, '\0');
    dir.write("q/000000000001.spool",
              "{\"n\":1}\n{\"n\":" + nuls + "}\n{\"n\":3" + nuls +
                  "{\"n\":4}\n[5]\n{\"n\":6}x\n{\"n\":7,\"t\":\"a\\u00e9\"}\n");
    std::vector<std::string> logs;
    upload::Spool spool(dir / "q", {}, [&](const std::string& l) { logs.push_back(l); });
    upload::Spool::Batch b = spool.peek(10);
    EXPECT_EQ(b.records,
              (std::vector<std::string>{"{\"n\":1}", "{\"n\":4}", "{\"n\":7,\"t\":\"a\\u00e9\"}"}));
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_NE(logs[0].find("a damaged record skipped (" + dir / "q/000000000001.spool" +
                           ", byte 8; 1 so far)"),
              std::string::npos)
        << logs[0];
    ASSERT_TRUE(spool.commit(b.end));
    EXPECT_EQ(spool.queued(), 0u);
}

// A tmpfs of a few blocks, for as long as the object lives; skips the test
// where none can be mounted.
struct SmallDisk {
    std::string dir;
    bool mounted = false;
    explicit SmallDisk(const std::string& where, const char* size) : dir(where) {
        std::filesystem::create_directories(dir);
        mounted = geteuid() == 0 && std::system(("mount -t tmpfs -o size=" + std::string(size) +
                                                 " tmpfs '" + dir + "' 2>/dev/null")
                                                    .c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) std::system(("umount -l '" + dir + "'").c_str());
    }
    // Fills what is left with a file of its own.
    void fill() const {
        FILE* f = std::fopen((dir + "/filler").c_str(), "w");
        std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
};

TEST(Spool, AFullDiskKeepsDeliveringAndFreesWhatWasDelivered) {
    TempDir tmp;
    SmallDisk disk(tmp / "disk", "64k");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const std::string q = disk.dir + "/q";
    upload::Spool spool(q, small_segments(), nullptr);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(spool.append(rec(i)));
    ASSERT_TRUE(spool.commit(spool.peek(2).end));  // a cursor file on the disk
    disk.fill();
    // The segment being written may still have room in its last block.
    int n = 30;
    while (n < 60 && spool.append(rec(n))) ++n;
    ASSERT_LT(n, 60);
    EXPECT_TRUE(spool.disk_full());
    EXPECT_EQ(spool.problem(), "cannot append to the upload spool: No space left on device");

    // A batch within one segment: the cursor cannot be written, yet the
    // next batch goes on from it.
    upload::Spool::Batch b = spool.peek(3);
    ASSERT_EQ(b.records.front(), rec(2));
    EXPECT_TRUE(spool.commit(b.end));
    EXPECT_TRUE(spool.disk_full());
    EXPECT_EQ(spool.queued(), static_cast<std::uint64_t>(n - 5));
    // Across segments: the delivered ones go, and new records fit again.
    b = spool.peek(20);
    ASSERT_EQ(b.records.front(), rec(5));
    const std::uint64_t before = spool.bytes();
    EXPECT_TRUE(spool.commit(b.end));
    EXPECT_LT(spool.bytes(), before);
    EXPECT_TRUE(spool.append(rec(n)));
    EXPECT_EQ(spool.problem(), "");
    EXPECT_FALSE(spool.disk_full());

    // The cursor reached the disk: a restart resumes after what was delivered.
    spool.sync();
    upload::Spool again(q, small_segments(), nullptr);
    std::vector<std::string> rest = drain(again);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front(), rec(25));
    EXPECT_EQ(rest.back(), rec(n));
}

TEST(Spool, LimitsDropOldestFirstWithOneLogLine) {
    TempDir dir;
    std::vector<std::string> logs;
    upload::Spool::Limits limits = small_segments();
    limits.max_bytes = 300;
    upload::Spool spool(dir / "q", limits, [&](const std::string& l) { logs.push_back(l); });
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(spool.append(rec(i)));
    spool.enforce_limits(time(nullptr));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("dropped the oldest"), std::string::npos) << logs[0];
    EXPECT_LE(spool.bytes(), 300u + 100u);
    std::vector<std::string> left = drain(spool, 1000);
    EXPECT_EQ(spool.queued(), 0u);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back(), rec(99));  // the newest stay, in order
    EXPECT_EQ(left.size(), static_cast<std::size_t>(99 - std::stoi(left.front().substr(5)) + 1));

    // Age: segments last written more than the limit ago go, the current one stays.
    std::vector<std::string> age_logs;
    upload::Spool::Limits aged = small_segments();
    aged.max_age_s = 3600;
    {
        upload::Spool old(dir / "old", aged, nullptr);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(old.append(rec(i)));
    }
    for (const char* name : {"000000000001.spool", "000000000002.spool"}) {
        struct timeval times[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
        ASSERT_EQ(utimes((dir / "old/" + name).c_str(), times), 0);
    }
    upload::Spool old(dir / "old", aged, [&](const std::string& l) { age_logs.push_back(l); });
    old.enforce_limits(time(nullptr));
    EXPECT_EQ(age_logs.size(), 1u);
    std::vector<std::string> kept = drain(old, 1000);
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(kept.front(), rec(0));
    EXPECT_EQ(kept.back(), rec(19));
}

TEST(Spool, SurvivesSigkillWithNothingLost) {
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Appends and delivers without end, telling the parent each record
        // whose append returned.
        close(pipe_fds[0]);
        upload::Spool spool(dir / "q", small_segments(), nullptr);
        for (int i = 0;; ++i) {
            if (!spool.append(rec(i))) _exit(3);
            if (write(pipe_fds[1], &i, sizeof i) != sizeof i) _exit(4);
            if (i % 5 == 0) {
                upload::Spool::Batch b = spool.peek(3);
                spool.commit(b.end);
            }
        }
    }
    close(pipe_fds[1]);
    int acked = -1, n = 0;
    while (acked < 2000 && read(pipe_fds[0], &n, sizeof n) == sizeof n) acked = n;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipe_fds[0]);

    // Every acknowledged record is either delivered (before the cursor) or
    // still queued; the queue resumes at the cursor, in order.
    upload::Spool spool(dir / "q", small_segments(), nullptr);
    std::vector<std::string> rest = drain(spool, 100);
    ASSERT_FALSE(rest.empty());
    int first = std::stoi(rest.front().substr(5));
    int last = first - 1;
    for (const std::string& r : rest) {
        int v = std::stoi(r.substr(5));
        EXPECT_EQ(v, last + 1);
        last = v;
    }
    EXPECT_GE(last, acked);
    EXPECT_GT(first, 0);  // the cursor moved: delivered records are not sent again
}

TEST(SpoolConcurrency, WritersAndSenderTogether) {
    TempDir dir;
    upload::Spool spool(dir / "q", small_segments(), nullptr);
    constexpr int kWriters = 3, kEach = 3000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&spool, w] {
            for (int i = 0; i < kEach; ++i) {
                ASSERT_TRUE(
                    spool.append("{\"" + std::to_string(w) + "\":" + std::to_string(i) + "}"));
            }
        });
    }
    std::vector<int> next(kWriters, 0);
    int received = 0;
    auto take = [&] {
        upload::Spool::Batch b = spool.peek(50);
        for (const std::string& r : b.records) {
            int w = r[2] - '0';
            EXPECT_EQ(std::stoi(r.substr(5)), next[w]) << r;  // each writer's order kept
            next[w] = std::stoi(r.substr(5)) + 1;
            ++received;
        }
        if (!b.records.empty()) spool.commit(b.end);
        return !b.records.empty();
    };
    for (int guard = 0; guard < 1000000 && received < kWriters * kEach; ++guard) {
        if (!take()) std::this_thread::yield();
        if (guard % 100 == 0) spool.enforce_limits(time(nullptr));
    }
    for (std::thread& t : writers) t.join();
    while (take()) {
    }
    EXPECT_EQ(received, kWriters * kEach);
    EXPECT_EQ(spool.queued(), 0u);
}

}  // namespace

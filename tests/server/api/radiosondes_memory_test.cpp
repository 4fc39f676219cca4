// The radiosonde summary's memory of the logs between requests: whatever
// changes, the answer is the one of a fresh reading, and only the logs that
// may have changed are read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "app.h"
#include "changing_sondes.h"
#include "station/radiosondes.h"
#include "station/sonde_log_memory.h"
#include "station/station_api.h"
#include "temp_dir.h"

namespace {

// Longer than a timestamp tick and than the time after which a log's
// change time is trusted.
void pause_past_a_tick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

TEST(RadiosondesMemory, SameAnswerAsAFreshReadingAfterEveryChange) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        TempDir d;
        const App app = make_app(d.path());
        ChangingSondes station(app.sondes_dir, seed);
        std::deque<std::string> trace;
        for (int i = 0; i < 150; ++i) {
            trace.push_back(station.step());
            if (trace.size() > 6) trace.pop_front();
            std::string steps;
            for (const auto& t : trace) steps += "\n  " + t;
            ASSERT_EQ(radiosondes_json(app), station.literal_answer())
                << "seed " << seed << ", step " << i << ", after:" << steps;
            ASSERT_LE(app.sonde_logs->size(), station.entries()) << "seed " << seed;
        }
        // Every way of answering was taken.
        const auto c = app.sonde_logs->counts();
        EXPECT_GT(c.unchanged, 0u) << seed;
        EXPECT_GT(c.grown, 0u) << seed;
        EXPECT_GT(c.whole, 0u) << seed;
    }
}

TEST(RadiosondesMemory, ReadsOnlyTheLogsThatMayHaveChanged) {
    TempDir d;
    const App app = make_app(d.path());
    const std::string dir = app.sondes_dir;
    const auto append = [&](const char* name, const std::string& bytes) {
        const int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    // Same size, other bytes, the modification time put back.
    const auto rewrite = [&](const char* name, char from, char to) {
        const std::string path = dir + "/" + name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        std::string content = d.read("logs/sondes/" + std::string(name));
        std::replace(content.begin(), content.end(), from, to);
        d.write("logs/sondes/" + std::string(name), content);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    std::string many_records;
    while (many_records.size() < 2 * RememberedLog::kEdgeBytes) many_records += "{\"alt\":10}\n";
    for (const char* name : {"A.json", "C.json"})
        d.write("logs/sondes/" + std::string(name), "{\"alt\":1}\n{\"alt\":2}\n");
    d.write("logs/sondes/B.json", "{\"alt\":9}\n" + many_records);

    const struct {
        const char* what;
        std::function<void()> change;
        unsigned unchanged, grown, whole;
        std::size_t remembered;
    } rows[] = {
        {"first request", [] {}, 0, 0, 3, 3},
        {"nothing changed", [] {}, 3, 0, 0, 3},
        // Its inode number is likely given to the new file; only a line in
        // the middle differs, away from the first and last bytes compared.
        {"deleted and written again longer",
         [&] {
             ASSERT_EQ(unlink((dir + "/B.json").c_str()), 0);
             std::string middle_differs = many_records;
             middle_differs[many_records.size() / 2 / 11 * 11] = 'x';  // no brace: no record
             d.write("logs/sondes/B.json", "{\"alt\":9}\n" + middle_differs + "{\"alt\":11}\n");
         },
         2, 0, 1, 3},
        {"a record appended", [&] { append("A.json", "{\"alt\":3}\n"); }, 2, 1, 0, 3},
        {"a line begun without its brace", [&] { append("B.json", "rx "); }, 2, 1, 0, 3},
        {"its brace arrives", [&] { append("B.json", "{\"alt\":77}"); }, 2, 1, 0, 3},
        {"the line ends", [&] { append("B.json", "\n"); }, 2, 1, 0, 3},
        // Further back than the last bytes: the first bytes tell.
        {"first record repaired in place, then grown",
         [&] {
             rewrite("B.json", '9', '7');
             append("B.json", "{\"alt\":12}\n");
         },
         2, 0, 1, 3},
        {"touched", [&] { utimensat(AT_FDCWD, (dir + "/C.json").c_str(), nullptr, 0); }, 2, 0, 1,
         3},
        {"same size, time put back", [&] { rewrite("C.json", '2', '5'); }, 2, 0, 1, 3},
        {"truncated", [&] { ASSERT_EQ(truncate((dir + "/A.json").c_str(), 12), 0); }, 2, 0, 1, 3},
        {"replaced by rename",
         [&] {
             d.write("logs/sondes/B.new", "{\"alt\":9}\n{\"alt\":10}\n{\"alt\":11}\n");
             ASSERT_EQ(rename((dir + "/B.new").c_str(), (dir + "/B.json").c_str()), 0);
         },
         2, 0, 1, 3},
        {"deleted", [&] { ASSERT_EQ(unlink((dir + "/C.json").c_str()), 0); }, 2, 0, 0, 2},
    };
    for (const auto& row : rows) {
        row.change();
        pause_past_a_tick();
        const auto before = app.sonde_logs->counts();
        EXPECT_EQ(radiosondes_json(app), radiosondes_json_with(dir, scan_sonde_records_literal))
            << row.what;
        const auto after = app.sonde_logs->counts();
        EXPECT_EQ(after.unchanged - before.unchanged, row.unchanged) << row.what;
        EXPECT_EQ(after.grown - before.grown, row.grown) << row.what;
        EXPECT_EQ(after.whole - before.whole, row.whole) << row.what;
        EXPECT_EQ(app.sonde_logs->size(), row.remembered) << row.what;
    }

    // A log read in the same tick as it changed may change again unseen by
    // its status (kernels that stamp changes from a coarse clock): such a
    // reading is not kept, and the log is read on from what was kept before
    // until its change time is clearly older than a reading.
    const auto start = std::chrono::steady_clock::now();
    append("A.json", "{\"alt\":4}\n");
    EXPECT_EQ(radiosondes_json(app), radiosondes_json_with(dir, scan_sonde_records_literal));
    auto before = app.sonde_logs->counts();
    EXPECT_EQ(radiosondes_json(app), radiosondes_json_with(dir, scan_sonde_records_literal));
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(10)) {
        EXPECT_EQ(app.sonde_logs->counts().grown - before.grown, 1u);
        EXPECT_EQ(app.sonde_logs->counts().unchanged - before.unchanged, 1u);
    }
    // The first reading after the pause is clearly later than the change.
    pause_past_a_tick();
    radiosondes_json(app);
    before = app.sonde_logs->counts();
    radiosondes_json(app);
    EXPECT_EQ(app.sonde_logs->counts().unchanged - before.unchanged, 2u);

    // Without the directory nothing is kept.
    ASSERT_EQ(rename(dir.c_str(), (d / "elsewhere").c_str()), 0);
    radiosondes_json(app);
    EXPECT_EQ(app.sonde_logs->size(), 0u);
}

}  // namespace

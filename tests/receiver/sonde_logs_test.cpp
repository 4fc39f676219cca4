// The age limit of the per-sonde logs: only sonde logs (regular *.json files)
// older than the limit go; a link, even to an old file, a directory and the
// owner's other files stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "receiver/sonde_logs.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::time_t kNow = 1800000000;
constexpr std::time_t kDay = 86400;

void written_at(const std::string& path, std::time_t when) {
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

TEST(SondeLogs, OnlyRegularFilesNotWrittenForLongerThanTheLimitGo) {
    TempDir tmp;
    tmp.write("sondes/old.json", "{}\n");
    tmp.write("sondes/recent.json", "{}\n");
    tmp.write("sondes/edge.json", "{}\n");
    tmp.mkdir("sondes/old-dir");
    tmp.write("outside.json", "{}\n");
    fs::create_symlink(tmp / "outside.json", tmp / "sondes/link.json");
    written_at(tmp / "sondes/old.json", kNow - 31 * kDay);
    written_at(tmp / "sondes/recent.json", kNow - 29 * kDay);
    written_at(tmp / "sondes/edge.json", kNow - 30 * kDay);
    written_at(tmp / "sondes/old-dir", kNow - 100 * kDay);
    for (const char* foreign : {"sondes/README.txt", "sondes/notes.json.bak"}) {
        tmp.write(foreign, "the owner's\n");
        written_at(tmp / foreign, kNow - 100 * kDay);
    }
    written_at(tmp / "outside.json", kNow - 100 * kDay);
    written_at(tmp / "sondes/link.json", kNow - 100 * kDay);

    EXPECT_EQ(remove_old_sonde_logs(tmp / "sondes", 0, kNow), 0);
    EXPECT_TRUE(fs::exists(tmp / "sondes/old.json"));

    EXPECT_EQ(remove_old_sonde_logs(tmp / "sondes", 30, kNow), 1);
    EXPECT_FALSE(fs::exists(tmp / "sondes/old.json"));
    for (const char* stays :
         {"sondes/recent.json", "sondes/edge.json", "sondes/old-dir", "sondes/link.json",
          "outside.json", "sondes/README.txt", "sondes/notes.json.bak"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / stays))) << stays;
    EXPECT_EQ(remove_old_sonde_logs(tmp / "missing", 30, kNow), 0);
}

}  // namespace

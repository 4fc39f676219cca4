// The radiosonde summary, called directly on fixture and generated stations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app.h"
#include "station/radiosondes.h"
#include "station/station_api.h"
#include "station_generator.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

// Checks the JSON summary of the logs in logs/sondes by comparing whole answers, so member order,
// rounding and escaping count too. Most tests write logs with write_log, which fixes their
// modification times, then call summary and compare with text built by item and one. The cases
// cover which entries are listed, what is taken from a log's records, the sort order, unreadable
// entries and very large lines. The last test compares the buffered scanner with a plain reading
// on generated stations. A path that is missing or not a directory gives the message here, an
// empty directory a bare empty list.
const char kMissing[] = "{\"radiosondes\":[],\"message\":\"logs/sondes not found yet\"}";

// Writes logs/sondes/<name> with the given modification time.
void write_log(const TempDir& d, const std::string& name, const std::string& content,
               time_t mtime = 1714557605, long nsec = 0) {
    d.write("logs/sondes/" + name, content);
    const timespec t[2] = {{mtime, nsec}, {mtime, nsec}};
    // Done after the write, which would set the time to now. A failed assertion leaves this helper
    // but not the calling test.
    ASSERT_EQ(utimensat(AT_FDCWD, (d / ("logs/sondes/" + name)).c_str(), t, 0), 0);
}

std::string summary(const TempDir& d) {
    // A new App is made for each call, so a test may change the directory between two calls.
    return radiosondes_json(make_app(d.path()));
}

// One entry's answer for a file whose size and time the test does not care
// about: both are given as they are written.
std::string item(const std::string& serial, const std::string& type, int frames, size_t size,
                 const std::string& first_alt, const std::string& last_alt,
                 const std::string& first_time, const std::string& last_time,
                 long long modified = 1714557605) {
    // Texts are inserted as given: serial, type and times must already be JSON-escaped, and
    // altitudes carry no quotes so that null can be passed. The default modified equals
    // write_log's default time.
    return "{\"serial\":\"" + serial + "\",\"type\":\"" + type +
           "\",\"frames\":" + std::to_string(frames) + ",\"size\":" + std::to_string(size) +
           ",\"first_altitude\":" + first_alt + ",\"last_altitude\":" + last_alt +
           ",\"first_time\":\"" + first_time + "\",\"last_time\":\"" + last_time +
           "\",\"modified\":" + std::to_string(modified) + "}";
}

std::string one(const std::string& item) {
    return "{\"radiosondes\":[" + item + "]}";
}

TEST(Radiosondes, WorkedExample) {
    TempDir d;
    // The two lines are 68 and 71 bytes with their line feeds, which makes the size 139; 1350.46
    // is rounded to one decimal, 1350.5.
    write_log(d, "T1234567.json",
              "{\"subtype\":\"RS41-SGP\",\"datetime\":\"2024-05-01T10:00:00Z\",\"alt\":1200}\n"
              "{\"subtype\":\"RS41-SGP\",\"datetime\":\"2024-05-01T10:00:05Z\",\"alt\":1350.46}\n");
    EXPECT_EQ(summary(d),
              "{\"radiosondes\":[{\"serial\":\"T1234567\",\"type\":\"RS41-SGP\",\"frames\":2,"
              "\"size\":139,\"first_altitude\":1200.0,\"last_altitude\":1350.5,\"first_time\":"
              "\"2024-05-01T10:00:00Z\",\"last_time\":\"2024-05-01T10:00:05Z\",\"modified\":"
              "1714557605}]}");
}

TEST(Radiosondes, MissingOrEmptyDirectory) {
    TempDir none;
    EXPECT_EQ(summary(none), kMissing);
    TempDir file;
    // A regular file in the directory's place is answered like a missing one.
    file.write("logs/sondes", "{}\n");
    EXPECT_EQ(summary(file), kMissing);
    TempDir empty;
    empty.mkdir("logs/sondes");
    EXPECT_EQ(summary(empty), "{\"radiosondes\":[]}");
    // A link to a directory is followed.
    TempDir linked;
    linked.mkdir("elsewhere");
    linked.mkdir("logs");
    ASSERT_EQ(symlink((linked / "elsewhere").c_str(), (linked / "logs/sondes").c_str()), 0);
    EXPECT_EQ(summary(linked), "{\"radiosondes\":[]}");
}

TEST(Radiosondes, OnlyRegularFilesNamedJsonAreListed) {
    TempDir d;
    const std::string rec = "{\"type\":\"M10\"}\n";
    // The suffix must be exactly .json, in lower case, at the end and with at least one character
    // before it; that is why ..json below is listed, with the serial "." alone.
    for (const char* name : {"A.JSON", "A.json.bak", "A.jsonl", ".json", "json", "Ajson"})
        write_log(d, name, rec);
    d.mkdir("logs/sondes/B.json");
    write_log(d, "target.txt", rec);
    // The link is followed: the entry takes its serial from the link's name, but its size and
    // modification time from target.txt.
    ASSERT_EQ(symlink("target.txt", (d / "logs/sondes/L.json").c_str()), 0);
    ASSERT_EQ(symlink("gone.txt", (d / "logs/sondes/dangling.json").c_str()), 0);
    write_log(d, "..json", rec);
    EXPECT_EQ(summary(d), "{\"radiosondes\":[" +
                              item(".", "M10", 1, rec.size(), "null", "null", "", "") + "," +
                              item("L", "M10", 1, rec.size(), "null", "null", "", "") + "]}");
}

// A record is a line with an opening brace; other lines aren't counted. The first altitude and
// time come from the first record alone, so a value that appears later leaves them null or empty.
// The last ones come from the latest record that has one: in the half-written row the altitude 3
// is complete and counts, while the unclosed time falls back to b. The type is the first non-empty
// one found; an empty subtype hides the type beside it, so X is passed over and DFM from the next
// record is taken.
TEST(Radiosondes, RecordRules) {
    const struct {
        const char* what;
        std::string content;
        std::string type;
        // Zero means the file must be left out of the list; the other expected columns are then
        // not used.
        int frames;
        // Written as they appear in the answer: altitudes as bare JSON, times already escaped.
        // Within a record alt goes before altitude and datetime before time, the second being used
        // when the first gives no value.
        std::string first_alt, last_alt, first_time, last_time;
    } cases[] = {
        {"no record", "hello\nworld\n", "", 0, "", "", "", ""},
        {"empty file", "", "", 0, "", "", "", ""},
        {"first without altitude", "{\"x\":1}\n{\"alt\":5}\n{\"alt\":6}\n{\"y\":2}\n", "", 4,
         "null", "6.0", "", ""},
        {"only the first has values", "{\"alt\":7,\"datetime\":\"t1\"}\n{\"x\":1}\n{\"x\":2}\n", "",
         3, "7.0", "7.0", "t1", "t1"},
        {"null altitude falls back", "{\"alt\":null,\"altitude\":100}\n", "", 1, "100.0", "100.0",
         "", ""},
        {"time fallback", "{\"time\":\"10:00:00\"}\n{\"time\":\"10:00:01\",\"datetime\":\"d\"}\n",
         "", 2, "null", "null", "10:00:00", "d"},
        {"subtype wins", "{\"type\":\"RS41\",\"subtype\":\"RS41-SGP\"}\n", "RS41-SGP", 1, "null",
         "null", "", ""},
        {"empty subtype, then a later record",
         "{\"subtype\":\"\",\"type\":\"X\"}\n{\"type\":\"DFM\"}\n{\"type\":\"M10\"}\n", "DFM", 3,
         "null", "null", "", ""},
        {"null subtype takes the next quoted text", "{\"subtype\":null,\"type\":\"M20\"}\n", "type",
         1, "null", "null", "", ""},
        {"rounding", "{\"alt\":12}\n{\"alt\":-0.04}\n", "", 2, "12.0", "-0.0", "", ""},
        {"lines without brace between", "{\"alt\":1}\nnoise\n\n{\"alt\":2}\ncrc error\n", "", 2,
         "1.0", "2.0", "", ""},
        {"half-written last line",
         "{\"alt\":1,\"datetime\":\"a\"}\n{\"alt\":2,\"datetime\":\"b\"}\n{\"alt\":3,\"datet", "",
         3, "1.0", "3.0", "a", "b"},
        {"carriage returns stay in the line", "{\"alt\":1}\r\n{\"alt\":2,\"datetime\":\"x\r\"}\r\n",
         "", 2, "1.0", "2.0", "", "x\\r"},
        {"no final line feed", "{\"alt\":1}\n{\"alt\":2}", "", 2, "1.0", "2.0", "", ""},
        {"escapes in values", "{\"subtype\":\"a\\\"b\\u0001\x01\xff\",\"datetime\":\"\\\\\"}\n",
         "a\\\"bu0001\\u0001\xff", 1, "null", "null", "\\\\", "\\\\"},
        {"binary",
         "\x7f"
         "ELF\x02\x01\x01\0\0{\0\xff\n\0\0\0"s,
         "", 1, "null", "null", "", ""},
        {"exponent and out of range", "{\"alt\":1.5e3}\n{\"alt\":" + std::string(400, '9') + "}\n",
         "", 2, "1.5", "1.5", "", ""},
    };
    for (const auto& c : cases) {
        // A new directory for each row, so that the answer holds this row's log alone.
        TempDir d;
        write_log(d, "S.json", c.content);
        const std::string want =
            c.frames == 0 ? "{\"radiosondes\":[]}"
                          : one(item("S", c.type, c.frames, c.content.size(), c.first_alt,
                                     c.last_alt, c.first_time, c.last_time));
        EXPECT_EQ(summary(d), want) << c.what;
    }
}

TEST(Radiosondes, NewestFirstAndNamesEscaped) {
    TempDir d;
    const std::string rec = "{\"alt\":1}\n";
    // Written in another order than the expected one, so the sorting has to come from the
    // modification times 200, 150, 100 and -1.
    write_log(d, "old.json", rec, 100);
    write_log(d, "new.json", rec, 200);
    // The name holds a quote, a backslash, a control byte and a byte that isn't valid UTF-8; the
    // first three are escaped and the last is copied unchanged.
    write_log(d, "q\"\\\x01\xe9.json", rec, 150);
    write_log(d, "before1970.json", rec, -2, 500000000);  // -1.5 s: -1, toward zero
    EXPECT_EQ(summary(d), "{\"radiosondes\":[" +
                              item("new", "", 1, 4 + 6, "1.0", "1.0", "", "", 200) + "," +
                              item("q\\\"\\\\\\u0001\xe9", "", 1, 10, "1.0", "1.0", "", "", 150) +
                              "," + item("old", "", 1, 10, "1.0", "1.0", "", "", 100) + "," +
                              item("before1970", "", 1, 10, "1.0", "1.0", "", "", -1) + "]}");
}

TEST(Radiosondes, EntriesThatCannotBeReadLeaveTheOthersListed) {
    TempDir d;
    const std::string rec = "{\"alt\":1}\n";
    // Whatever the listing order, the dangling links stand between logs.
    for (int i = 0; i < 20; ++i) {
        write_log(d, "S" + std::to_string(i) + ".json", rec, 1000 + i);
        ASSERT_EQ(symlink("nowhere", (d / ("logs/sondes/X" + std::to_string(i) + ".json")).c_str()),
                  0);
    }
    // Reached through a link, but a device and not a regular file, so it is left out.
    ASSERT_EQ(symlink("/dev/null", (d / "logs/sondes/null.json").c_str()), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here: a plain
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo((d / "logs/sondes/fifo.json").c_str(), 0644), 0);
    std::string want = "{\"radiosondes\":[";
    // Log i has the time 1000 + i, so newest first means counting down from S19 to S0; the last
    // entry closes the list instead of adding a comma.
    for (int i = 19; i >= 0; --i) {
        want += item("S" + std::to_string(i), "", 1, rec.size(), "1.0", "1.0", "", "", 1000 + i);
        want += i > 0 ? "," : "]}";
    }
    EXPECT_EQ(summary(d), want);
}

TEST(Radiosondes, UnreadableFileIsLeftOut) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir d;
    write_log(d, "A.json", "{\"alt\":1}\n");
    // The name can still be listed, but opening the file fails.
    chmod((d / "logs/sondes/A.json").c_str(), 0);
    EXPECT_EQ(summary(d), "{\"radiosondes\":[]}");
    // Now the directory itself can't be listed, yet it exists, so the answer is the empty list
    // without the "not found" message.
    chmod((d / "logs/sondes").c_str(), 0);
    EXPECT_EQ(summary(d), "{\"radiosondes\":[]}");
}

TEST(Radiosondes, RecordsLongerThanWhatTheLookupsSee) {
    TempDir d;
    // Taken from the scanner, so the test follows if the limit is changed.
    const size_t cap = SondeRecordScanner::kLookupBytes;
    // One record of 3 MiB without a line feed: counted, its head looked up.
    const std::string big =
        "{\"subtype\":\"RS41\",\"alt\":5,\"pad\":\"" + std::string(3 << 20, 'x');
    // The one record is both first and last, so its altitude 5 appears twice; the size is still
    // that of the whole file.
    write_log(d, "big.json", big);
    // Members beyond the first 64 KiB of a record are not seen: here the
    // second record's altitude, so the first record's stands.
    const std::string far = "{\"alt\":1}\n{\"pad\":\"" + std::string(cap, 'y') + "\",\"alt\":2}\n";
    // The padding alone fills the lookup limit, so "alt":2 lies beyond it. The record is still
    // counted, giving 2 frames. The time 1 sorts this log after big.
    write_log(d, "far.json", far, 1);
    EXPECT_EQ(summary(d), "{\"radiosondes\":[" +
                              item("big", "RS41", 1, big.size(), "5.0", "5.0", "", "") + "," +
                              item("far", "", 2, far.size(), "1.0", "1.0", "", "", 1) + "]}");
}

TEST(Radiosondes, MemoryStaysBoundedOnHugeLines) {
    TempDir d;
    {
        // 256 MiB in one line: reading it whole would show in the peak.
        std::ofstream out(d / "logs/sondes/huge.json", std::ios::binary);
        d.mkdir("logs/sondes");
        out.close();
        std::ofstream again(d / "logs/sondes/huge.json", std::ios::binary);
        // Braces without a line feed: however many there are, they make one line and so one
        // record.
        const std::string chunk(1 << 20, '{');
        for (int i = 0; i < 256; ++i) again.write(chunk.data(), chunk.size());
    }
    // In a child, so the peak resident size is this call's alone.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Reads the process's peak resident size in KiB, word by word until the VmHWM label; gives
        // 0 if the label isn't found.
        auto peak_kib = [] {
            std::ifstream st("/proc/self/status");
            std::string key;
            long value = 0;
            while (st >> key) {
                if (key == "VmHWM:") {
                    st >> value;
                    break;
                }
            }
            return value;
        };
        // The child starts with the memory inherited from the test program, so the growth is
        // measured and not the peak itself.
        const long before = peak_kib();
        const std::string out = radiosondes_json(make_app(d.path()));
        const long grown = peak_kib() - before;
        // The limit is 64 MiB, a quarter of the log. _exit runs no destructors, so the child's
        // copy of d leaves the directory to the parent. The result travels back as the exit
        // status, 0 for success.
        _exit(out.find("\"frames\":1,") != std::string::npos && grown < 64 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal, for instance for want of memory, has no exit status and must
    // fail as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The scanner looks up only the head and the tail; on every generated
// station, with buffers small enough to split every line, the answer must
// be the one of the reading that looks up every record.
TEST(Radiosondes, SameAnswerAsTheLiteralReading) {
    const struct {
        unsigned seed;
        bool irregular;
        int records;
        // Sizes in bytes. A buffer of 1 puts a boundary between any two bytes, and the small odd
        // sizes let boundaries fall at shifting places in the lines; the default size covers
        // normal use.
        std::vector<size_t> buffers;
    } stations[] = {
        {1, false, 300, {64, SondeRecordScanner::kDefaultBufferBytes}},
        {2, true, 12, {1, 2, 7, 64}},
        {3, true, 12, {1, 3, 301}},
        {4, true, 60, {5, 333, 4096}},
        {5, true, 400, {97, 4096, SondeRecordScanner::kDefaultBufferBytes}},
        {6, true, 400, {1000, 65536, SondeRecordScanner::kDefaultBufferBytes}},
    };
    for (const auto& s : stations) {
        TempDir d;
        StationShape shape;
        shape.files = 60;
        shape.records = s.records;
        shape.seed = s.seed;
        shape.irregular = s.irregular;
        generate_station(d.path(), shape);
        const std::string dir = d / "logs/sondes";
        // The reference is read once per station, since the files stay unchanged while the buffer
        // sizes are tried.
        const std::string literal = radiosondes_json_with(dir, scan_sonde_records_literal);
        // Two empty answers would also be equal; this makes sure that there is something to
        // compare.
        ASSERT_GT(literal.size(), 1000u);
        for (size_t b : s.buffers) {
            // One scanner reads all the logs of the station in turn, so anything carried over from
            // one log to the next would show as a difference.
            SondeRecordScanner scanner(b);
            const std::string fast =
                radiosondes_json_with(dir, [&scanner](int fd) { return scanner.scan(fd); });
            ASSERT_EQ(fast, literal) << "seed " << s.seed << ", buffer " << b;
        }
        // The same check through the entry point that summary uses, which picks its own way of
        // reading.
        EXPECT_EQ(radiosondes_json(make_app(d.path())), literal) << s.seed;
    }
}

}  // namespace

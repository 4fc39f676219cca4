// The radiosonde summary over a directory built from the input: up to five
// entries, each a per-sonde log (arbitrary content, name and modification
// time), a link to one of them, a dangling link, a directory or a FIFO.
//  - The server's reading (a fixed buffer, the body only counted, the tail
//    read backwards) gives the same answer as the literal reading of every
//    line, with the default buffer and with a buffer of 1 to 64 bytes, so
//    that records, line feeds and reads fall across every buffer edge.
//  - So does the server's answer, whose memory of the logs carries over from
//    one input to the next: the same names come back, their inode numbers
//    given again, within the same timestamp tick.
//  - The answer is JSON of the documented shape, and lists no more sondes
//    than there are entries.
#include <dirent.h>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "app.h"
#include "json_value.h"
#include "station/radiosondes.h"
#include "station/sonde_records.h"
#include "station/station_api.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\n  got:  %s\n  want: %s\n", what, a.c_str(), b.c_str());
    std::abort();
}

std::string g_station;

App make_station() {
    char tmpl[] = "/tmp/orva-fuzz-sondes-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    g_station = tmpl;
    ::mkdir((g_station + "/logs").c_str(), 0755);
    ::mkdir((g_station + "/logs/sondes").c_str(), 0755);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_station, ec);
    });
    return make_app(g_station);
}

void clear_dir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) std::abort();
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
    closedir(d);
}

// A name the file system takes: no "/" or NUL, not "." or "..".
std::string entry_name(FuzzedDataProvider& in) {
    std::string name = in.ConsumeRandomLengthString(12);
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    if (in.ConsumeBool()) name += ".json";
    if (name.empty() || name == "." || name == "..") name = "x.json";
    return name;
}

void check_shape(const std::string& answer, int entries) {
    const auto v = JsonReader::parse(answer);
    if (!v || v->kind != JsonValue::Object || v->members.size() != 1 ||
        v->members[0].first != "radiosondes" || v->members[0].second.kind != JsonValue::Array)
        fail("not a summary", answer, "{\"radiosondes\":[...]}");
    static const char* const kMembers[] = {"serial",     "type",           "frames",
                                           "size",       "first_altitude", "last_altitude",
                                           "first_time", "last_time",      "modified"};
    const auto& items = v->members[0].second.items;
    if (static_cast<int>(items.size()) > entries) fail("more sondes than entries", answer, "");
    for (const auto& item : items) {
        if (item.kind != JsonValue::Object || item.members.size() != 9)
            fail("an item without its nine members", answer, "");
        for (size_t i = 0; i < 9; ++i) {
            if (item.members[i].first != kMembers[i])
                fail("members out of order", answer, kMembers[i]);
        }
        const auto& frames = item.members[2].second;
        if (frames.kind != JsonValue::Number || frames.text == "0" || frames.text[0] == '-')
            fail("an item without records", answer, "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const App app = make_station();
    const std::string& dir = app.sondes_dir;
    clear_dir(dir);

    FuzzedDataProvider in(data, size);
    const size_t buffer = in.ConsumeIntegralInRange<size_t>(1, 64);
    const int entries = in.ConsumeIntegralInRange<int>(1, 5);
    std::string last_file;
    for (int i = 0; i < entries && in.remaining_bytes() > 0; ++i) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 9);
        const std::string path = dir + "/" + entry_name(in);
        const std::string content = in.ConsumeRandomLengthString(2048);
        const std::int64_t mtime = in.ConsumeIntegralInRange<std::int64_t>(-100000, 4102444800);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) continue;  // the name is taken
        if (kind <= 5) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
                std::abort();
            const timespec times[2] = {{static_cast<time_t>(mtime), 0},
                                       {static_cast<time_t>(mtime), 0}};
            futimens(fd, times);
            close(fd);
            last_file = path;
        } else if (kind == 6 && !last_file.empty()) {
            if (symlink(last_file.c_str(), path.c_str()) != 0) std::abort();
        } else if (kind == 7) {
            if (symlink((dir + "/gone").c_str(), path.c_str()) != 0) std::abort();
        } else if (kind == 8) {
            ::mkdir(path.c_str(), 0755);
        } else {
            mkfifo(path.c_str(), 0644);
        }
    }

    const std::string literal = radiosondes_json_with(dir, scan_sonde_records_literal);
    SondeRecordScanner small(buffer);
    const std::string scanned =
        radiosondes_json_with(dir, [&small](int fd) { return small.scan(fd); });
    if (scanned != literal)
        fail("small-buffer reading differs from the literal one", scanned, literal);
    const std::string served = radiosondes_json(app);
    if (served != literal)
        fail("the server's answer differs from the literal reading", served, literal);
    check_shape(served, entries);
    return 0;
}

#include "station/radiosondes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "station/json_text.h"
#include "station/station_api.h"

namespace {

const char kMissingAnswer[] = "{\"radiosondes\":[],\"message\":\"logs/sondes not found yet\"}";
const char kEmptyAnswer[] = "{\"radiosondes\":[]}";

struct Item {
    std::string serial;
    SondeRecords records;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Whole seconds since the epoch, the fraction dropped toward zero.
std::int64_t whole_seconds(const timespec& t) {
    std::int64_t s = t.tv_sec;
    if (s < 0 && t.tv_nsec > 0) ++s;
    return s;
}

void append_item(std::string& out, const Item& it) {
    out += "{\"serial\":\"";
    out += json_escape(it.serial);
    out += "\",\"type\":\"";
    out += json_escape(it.records.type);
    out += "\",\"frames\":";
    out += std::to_string(it.records.frames);
    out += ",\"size\":";
    out += std::to_string(it.size);
    out += ",\"first_altitude\":";
    out += altitude_text(it.records.first_altitude);
    out += ",\"last_altitude\":";
    out += altitude_text(it.records.last_altitude);
    out += ",\"first_time\":\"";
    out += json_escape(it.records.first_time);
    out += "\",\"last_time\":\"";
    out += json_escape(it.records.last_time);
    out += "\",\"modified\":";
    out += std::to_string(it.modified);
    out += '}';
}

}  // namespace

bool has_json_extension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && dot != name && std::strcmp(dot, ".json") == 0;
}

std::string altitude_text(double altitude) {
    if (!std::isfinite(altitude)) return "null";
    char buf[400];  // the largest double has 309 digits
    const int n = std::snprintf(buf, sizeof(buf), "%.1f", altitude);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

namespace {

// The records of one log named by the listing, whose status was just taken;
// none when it is not to be listed.
using LogRecords =
    std::function<std::optional<SondeRecords>(int dir_fd, const char* name, const struct stat&)>;

// The walk over the directory, newest first. `walked(true)` is called once
// the whole listing was read, `walked(false)` when it ended early.
std::string summary_of(const std::string& sondes_dir, const LogRecords& records_of,
                       const std::function<void(bool)>& walked) {
    struct stat st;
    if (stat(sondes_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kMissingAnswer;

    const int dir_fd = open(sondes_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return kEmptyAnswer;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(dir_fd));
    if (!dir) {
        close(dir_fd);
        return kEmptyAnswer;
    }

    std::vector<Item> items;
    // An entry that cannot be queried or opened (a dangling link, a file that
    // vanished, no permission) is left out on its own; a failure to read the
    // directory further ends the walk with what was gathered.
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            walked(errno == 0);
            break;
        }
        const char* name = entry->d_name;
        if (!has_json_extension(name)) continue;
        // A directory, FIFO, device or socket the listing names is skipped
        // without touching it; a link or an unknown type is asked.
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat fst;
        if (fstatat(dir_fd, name, &fst, 0) != 0 || !S_ISREG(fst.st_mode)) continue;

        std::optional<SondeRecords> records = records_of(dir_fd, name, fst);
        if (!records || records->frames == 0) continue;
        Item item;
        item.serial.assign(name, std::strlen(name) - 5);
        item.records = std::move(*records);
        item.size = static_cast<std::uint64_t>(fst.st_size);
        item.modified = whole_seconds(fst.st_mtim);
        items.push_back(std::move(item));
    }

    // Newest first; equal times by serial, so the answer does not depend on
    // the order of the listing.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.serial < b.serial;
    });

    std::string out = "{\"radiosondes\":[";
    out.reserve(64 + items.size() * 256);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        append_item(out, items[i]);
    }
    out += "]}";
    return out;
}

}  // namespace

std::string radiosondes_json_with(const std::string& sondes_dir, const SondeLogReader& read_log) {
    const auto read_whole = [&read_log](int dir_fd, const char* name,
                                        const struct stat&) -> std::optional<SondeRecords> {
        // Non-blocking and checked again once open: something swapped in
        // for the file meanwhile (a FIFO) must not hold the request.
        const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return std::nullopt;
        FdCloser closer{fd};
        struct stat ost;
        if (fstat(fd, &ost) != 0 || !S_ISREG(ost.st_mode)) return std::nullopt;
        return read_log(fd);
    };
    return summary_of(sondes_dir, read_whole, [](bool) {});
}

std::string radiosondes_json_remembering(const std::string& sondes_dir, SondeLogMemory& memory) {
    RememberingReader reader(memory);
    const auto remembered = [&reader](int dir_fd, const char* name, const struct stat& st) {
        return reader.records(dir_fd, name, st);
    };
    std::string out =
        summary_of(sondes_dir, remembered, [&reader](bool complete) { reader.finish(complete); });
    // No directory: nothing of it is worth keeping.
    if (out == kMissingAnswer) memory.forget_all();
    return out;
}

std::string radiosondes_json(const App& app) {
    return radiosondes_json_remembering(app.sondes_dir, *app.sonde_logs);
}

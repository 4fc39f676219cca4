#include "changing_sondes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "station/radiosondes.h"

namespace {

using namespace std::string_literals;

constexpr std::size_t kMostLogs = 8;

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_at(const std::string& path, const std::string& bytes, int flags) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    check(fd >= 0, "open " + path);
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    close(fd);
    check(n == static_cast<ssize_t>(bytes.size()), "write " + path);
}

}  // namespace

ChangingSondes::ChangingSondes(std::string sondes_dir, unsigned seed, bool positions)
    : dir_(std::move(sondes_dir)), rng_(seed), positions_(positions) {
    std::filesystem::create_directories(dir_);
}

std::string ChangingSondes::literal_answer() const {
    return radiosondes_json_with(dir_, scan_sonde_records_literal);
}

std::size_t ChangingSondes::entries() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++n;
    }
    return n;
}

std::string ChangingSondes::record_line() {
    auto one_in = [this](unsigned n) { return rng_() % n == 0; };
    std::string line;
    if (one_in(6)) line += one_in(2) ? "rx " : "\0 "s;  // the "{" comes later in the line
    line += "{\"serial\":\"S\"";
    if (one_in(2)) {
        const char* subtypes[] = {"\"RS41-SGP\"", "\"\"", "null", "\"DFM17\""};
        line += ",\"subtype\":"s + subtypes[rng_() % 4];
    }
    if (one_in(2)) line += one_in(2) ? ",\"type\":\"RS41\"" : ",\"type\":\"M10\"";
    if (positions_ && !one_in(5)) {
        const auto coordinate = [this](int span) {
            return std::to_string(static_cast<int>(rng_() % (2 * span * 100)) - span * 100) + "e-2";
        };
        line += ",\"datetime\":\"2024-05-01T10:" + std::to_string(10 + rng_() % 50) + ":00Z\"";
        line += ",\"lat\":" + coordinate(3) + ",\"lon\":" + coordinate(4);
    } else if (!one_in(4)) {
        line += one_in(3) ? ",\"time\":\"" : ",\"datetime\":\"";
        line += "10:" + std::to_string(rng_() % 60) + (one_in(8) ? "\r\"" : "\"");
    }
    if (!one_in(4)) {
        line += one_in(3) ? ",\"altitude\":" : ",\"alt\":";
        line += one_in(6) ? "null" : std::to_string(static_cast<int>(rng_() % 30000)) + ".25";
    }
    line += one_in(8) ? "}\r\n" : "}\n";
    return line;
}

std::string ChangingSondes::pick_log() {
    return logs_[rng_() % logs_.size()];
}

// Writes the next piece of the log's unfinished line, starting a new line
// when none is pending.
std::string ChangingSondes::append_piece(const std::string& name) {
    const std::size_t i =
        static_cast<std::size_t>(std::find(logs_.begin(), logs_.end(), name) - logs_.begin());
    std::string& rest = pending_[i];
    if (rest.empty()) rest = record_line();
    const std::size_t n = 1 + rng_() % rest.size();
    write_at(path(name), rest.substr(0, n), O_APPEND);
    rest.erase(0, n);
    return "piece of " + std::to_string(n) + " bytes to " + name;
}

// The same number of bytes, some of them different, and the modification
// time put back: only the change time tells.
std::string ChangingSondes::rewrite_same_size(const std::string& name) {
    std::string content = read_file(path(name));
    if (content.empty()) return "nothing to rewrite in " + name;
    struct stat st;
    check(stat(path(name).c_str(), &st) == 0, "stat " + name);
    const char bytes[] = "0123456789{}\n\":a";
    for (int k = 0; k < 4; ++k) content[rng_() % content.size()] = bytes[rng_() % 16];
    write_at(path(name), content, 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    check(utimensat(AT_FDCWD, path(name).c_str(), times, 0) == 0, "utimensat " + name);
    return "same-size rewrite of " + name;
}

std::string ChangingSondes::step() {
    const unsigned roll = rng_() % 100;
    if (logs_.empty() || (roll < 8 && logs_.size() < kMostLogs)) {
        const std::string name = "S" + std::to_string(next_serial_++) + ".json";
        std::string content;
        for (unsigned k = rng_() % 4; k > 0; --k) content += record_line();
        if (rng_() % 4 == 0) content += "no record here\n";
        write_at(path(name), content, O_TRUNC);
        logs_.push_back(name);
        pending_.emplace_back();
        return "new " + name;
    }
    const std::string name = pick_log();
    const std::size_t i =
        static_cast<std::size_t>(std::find(logs_.begin(), logs_.end(), name) - logs_.begin());
    if (roll < 30) {
        std::string lines;
        for (unsigned k = 1 + rng_() % 3; k > 0; --k) lines += record_line();
        write_at(path(name), lines, O_APPEND);
        return "records appended to " + name;
    }
    if (roll < 55) return append_piece(name);
    if (roll < 60) {
        write_at(path(name), rng_() % 2 ? "crc error\n"s : "\0\r\n"s, O_APPEND);
        return "line without a record to " + name;
    }
    if (roll < 62) {
        // A record longer than the lookups see, ending with its altitude,
        // so that only the piece arriving later carries the key.
        pending_[i] = "{\"datetime\":\"late\",\"pad\":\"" + std::string(66000, 'x') +
                      "\",\"alt\":" + std::to_string(rng_() % 100) + "}\n";
        return "long record begun: " + append_piece(name);
    }
    if (roll < 72) return rewrite_same_size(name);
    if (roll < 77) {
        struct stat st;
        check(stat(path(name).c_str(), &st) == 0, "stat " + name);
        const off_t to = st.st_size > 0 ? static_cast<off_t>(rng_() % st.st_size) : 0;
        check(truncate(path(name).c_str(), to) == 0, "truncate " + name);
        pending_[i].clear();
        return "truncated " + name + " to " + std::to_string(to);
    }
    if (roll < 82) {
        std::string content;
        for (unsigned k = 1 + rng_() % 3; k > 0; --k) content += record_line();
        write_at(path(name + ".tmp"), content, O_TRUNC);
        check(rename(path(name + ".tmp").c_str(), path(name).c_str()) == 0, "rename " + name);
        pending_[i].clear();
        return "replaced " + name + " by rename";
    }
    if (roll < 84) {
        // Longer than before: its inode number is likely given again, or
        // the same inode is cut short and written past its old size.
        struct stat st;
        check(stat(path(name).c_str(), &st) == 0, "stat " + name);
        std::string content;
        while (content.size() <= static_cast<std::size_t>(st.st_size)) content += record_line();
        const bool recreate = rng_() % 2 == 0;
        if (recreate) check(unlink(path(name).c_str()) == 0, "unlink " + name);
        write_at(path(name), content, O_TRUNC);
        pending_[i].clear();
        return (recreate ? "deleted and written again longer: " : "cut and written longer: ") +
               name;
    }
    if (roll < 87) {
        check(unlink(path(name).c_str()) == 0, "unlink " + name);
        logs_.erase(logs_.begin() + static_cast<std::ptrdiff_t>(i));
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        return "deleted " + name;
    }
    if (roll < 92) {
        check(utimensat(AT_FDCWD, path(name).c_str(), nullptr, 0) == 0, "touch " + name);
        return "touched " + name;
    }
    // Longer than a timestamp tick and the time it takes to trust one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return "pause";
}

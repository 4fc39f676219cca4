#include "receiver/sonde_logs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

int remove_old_sonde_logs(const std::string& dir, int keep_days, std::time_t now) {
    if (keep_days <= 0) return 0;
    const std::time_t oldest = now - static_cast<std::time_t>(keep_days) * 86400;
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Only the sonde logs: the owner may keep notes of their own here.
        if (it->path().extension() != ".json") continue;
        struct stat st {};
        const std::string path = it->path().string();
        // lstat: a link is never followed out of the directory.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= oldest)
            continue;
        if (unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

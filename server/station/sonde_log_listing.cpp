#include "station/sonde_log_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "station/radiosondes.h"

SondeLogListing::SondeLogListing(const std::string& sondes_dir) {
    dir_fd_ = open(sondes_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return;
    found_ = true;
    // The listing reads a duplicate: closedir() closes what it was given.
    const int list_fd = dup(dir_fd_);
    DIR* dir = list_fd < 0 ? nullptr : fdopendir(list_fd);
    if (dir == nullptr) {
        if (list_fd >= 0) close(list_fd);
        return;
    }
    // An entry that cannot be queried (vanished meanwhile) is left out on its
    // own; a failure to read the directory further ends the listing.
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            complete_ = errno == 0;
            break;
        }
        if (!has_json_extension(entry->d_name)) continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        ListedLog log;
        log.name = entry->d_name;
        if (fstatat(dir_fd_, entry->d_name, &log.st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(log.st.st_mode))
            continue;
        logs_.push_back(std::move(log));
    }
    closedir(dir);
}

SondeLogListing::~SondeLogListing() {
    if (dir_fd_ >= 0) close(dir_fd_);
}

std::vector<std::string> SondeLogListing::sorted_names() const {
    std::vector<std::string> names;
    names.reserve(logs_.size());
    for (const ListedLog& log : logs_) names.push_back(log.name);
    std::sort(names.begin(), names.end());
    return names;
}

#include "receiver/station_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "receiver/append.h"
#include "receiver/record.h"

void StationLog::write(const std::string& message) const {
    const std::string line = iso_time(std::time(nullptr)) + " " + message + "\n";
    if (!append_line(path_, line))
        std::fprintf(stderr, "orva-receiver: %s: %s: %s", path_.c_str(), std::strerror(errno),
                     line.c_str());
}

bool worth_logging(long count) {
    return count <= 5 || count % 100 == 0;
}

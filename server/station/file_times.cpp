#include "station/file_times.h"

#include <cstdint>

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The kernel stamps changes from a clock that lags the real one by up to a
// tick (a few milliseconds); a file system that keeps only coarse times (whole
// hundredths of a second or coarser: FAT, some network file systems) may drop
// up to two seconds. The change time is used rather than the modification
// time because every change of content or times sets it, and nobody can set it
// back.
bool clearly_before(const timespec& changed, const timespec& moment) {
    const bool coarse = changed.tv_nsec % 10'000'000 == 0;
    const std::int64_t margin_ns = coarse ? 3'000'000'000 : 20'000'000;
    if (changed.tv_sec < moment.tv_sec - 10) return true;
    if (changed.tv_sec > moment.tv_sec) return false;
    const std::int64_t apart_ns =
        (static_cast<std::int64_t>(moment.tv_sec) - changed.tv_sec) * 1'000'000'000 +
        (moment.tv_nsec - changed.tv_nsec);
    return apart_ns > margin_ns;
}

bool reading_settled(const struct stat& before, const timespec& began, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
           before.st_size == after.st_size && same_time(before.st_mtim, after.st_mtim) &&
           same_time(before.st_ctim, after.st_ctim) && clearly_before(before.st_ctim, began);
}

timespec read_moment() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

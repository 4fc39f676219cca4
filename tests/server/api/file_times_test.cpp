#include "station/file_times.h"

#include <gtest/gtest.h>

// A change is trusted to be over only when its time lies clearly before the
// moment the file was read: 20 ms for fine times, 3 s for times in whole
// hundredths of a second (coarse file systems), and always after 10 s.
TEST(FileTimes, ClearlyBefore) {
    const struct {
        const char* what;
        timespec changed;
        timespec moment;
        bool expected;
    } cases[] = {
        {"fine, 25 ms before", {100, 975'000'001}, {101, 0}, true},
        {"fine, 15 ms before", {100, 985'000'001}, {101, 0}, false},
        {"fine, same instant", {101, 123}, {101, 123}, false},
        {"fine, after the moment", {102, 0}, {101, 999'999'999}, false},
        {"coarse, 2 s before", {99, 10'000'000}, {101, 10'000'000}, false},
        {"coarse, 3.01 s before", {98, 0}, {101, 10'000'000}, true},
        {"coarse, whole second, 1 s before", {100, 0}, {101, 0}, false},
        {"anything 11 s before", {90, 0}, {101, 0}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clearly_before(c.changed, c.moment), c.expected) << c.what;
}

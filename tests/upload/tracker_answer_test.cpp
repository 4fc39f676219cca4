// The tracker's answers: the frames a 2xx answer lists as dropped, and when a
// temporary answer says to come back.
#include "upload/tracker_answer.h"

#include <gtest/gtest.h>

#include "upload/http_put.h"

namespace {

TEST(TrackerAnswer, FramesListedAsDropped) {
    struct Case {
        std::string body;
        std::size_t frames;
        const char* reason;
    } cases[] = {
        {"OK", 0, ""},
        {R"({"message":"ok"})", 0, ""},
        {R"({"errors":[]})", 0, ""},
        {R"({"message":"x","errors":[{"error_message":"too small\nbatch \u00e9\"",)"
         R"("payload":{"serial":"D1","n":[1,2.5e3,true,null]}},"stale"]})",
         2, "too small\nbatch ?\"; stale"},
        // More entries than the batch had, and only the first three reasons.
        {R"({"errors":["a","b",{"error_message":"c"},"d","e","f"]})", 5, "a; b; c"},
        // Cut short in the fourth entry: the three it got to.
        {R"({"errors":["a",{},{"payload":{}},{"error_mess)", 3, "a"},
        {R"({"errors":"no list"})", 0, ""},
        {R"(["errors"])", 0, ""},
        // Deep nesting ends the reading, not the stack.
        {R"({"errors":["a",)" + std::string(100000, '[') + std::string(100000, ']') + "]}", 1, "a"},
        {R"({"a":)" + std::string(100000, '[') + R"(],"errors":["x"]})", 0, ""},
    };
    for (const Case& c : cases) {
        upload::Refusals r = upload::refusals_in_answer(c.body, 5);
        EXPECT_EQ(r.frames, c.frames) << c.body.substr(0, 80);
        EXPECT_EQ(r.reason, c.reason) << c.body.substr(0, 80);
    }
}

TEST(TrackerAnswer, RetryAfterInSecondsOrAsADate) {
    const std::int64_t now = 1714557236;  // Wed, 01 May 2024 09:53:56 GMT
    struct Case {
        const char* value;
        double seconds;
    } cases[] = {
        {"120", 120},
        {"0", 0},
        {"99999999999", 1e9},  // a huge one does not overflow
        {"Wed, 01 May 2024 09:54:26 GMT", 30},
        {"Wed, 01 May 2024 09:00:00 GMT", 0},  // past: at once
        {"", -1},
        {"soon", -1},
        {"-5", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upload::retry_after_seconds(c.value, now), c.seconds) << c.value;
    }
}

}  // namespace

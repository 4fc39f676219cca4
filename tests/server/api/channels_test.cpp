// Active decoder channels replayed from the station log.
#include "station/channels.h"

#include <gtest/gtest.h>

namespace {

TEST(ActiveChannels, Cases) {
    const struct {
        const char* log;
        const char* channels;
    } cases[] = {
        {"", "[]"},
        {"nothing here\nat all", "[]"},
        {"t starting decoder channel 1\n", "[\"1\"]"},
        {"starting decoder channel 2\nstarting decoder channel 1\n", "[\"2\",\"1\"]"},
        {"starting decoder channel 1\nstarting decoder channel 2\nstarting decoder channel 1\n",
         "[\"2\",\"1\"]"},
        {"starting decoder channel 1\nx stopping decoder channel 1 (exit 0)\n", "[]"},
        {"stopping decoder channel 7\nstarting decoder channel 1", "[\"1\"]"},
        {"starting decoder channel 3 RS41 at 403.5 MHz\n", "[\"3\"]"},
        {"starting decoder channel 1 stopping decoder channel 1\n", "[]"},
        {"starting decoder channel 2\nstarting decoder channel 1 stopping decoder channel 2\n",
         "[\"1\"]"},
        {"starting decoder channel  x\nstarting decoder channel ", "[\"\"]"},
        {"starting decoder channel 1\r\nstarting decoder channel 1 \n", "[\"1\\r\",\"1\"]"},
        {"Starting decoder channel 1\nstarting decoder  channel 2\n", "[]"},
        {"decoder channel 1\nstarting decoder channel 5\n", "[\"5\"]"},
        {"starting decoder channel a\"b\\c\x01\xc3\xa9 z\n", "[\"a\\\"b\\\\c\\u0001\xc3\xa9\"]"},
        {"starting decoder channel 1\nstarting decoder channel 2\nstopping decoder channel 1\n"
         "starting decoder channel 1\n",
         "[\"2\",\"1\"]"},
        {"starting decoder channel 1 and starting decoder channel 2\n", "[\"1\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(active_channels_from_log(c.log), c.channels) << c.log;
}

TEST(ActiveChannels, NulBytesAreBytes) {
    const std::string log("starting decoder channel a\0b\n", 29);
    EXPECT_EQ(active_channels_from_log(log), "[\"a\\u0000b\"]");
}

}  // namespace

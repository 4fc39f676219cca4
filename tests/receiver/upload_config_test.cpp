// The upload sections of config.ini: what each text turns on, and the clear
// error a configuration the uploads cannot use gives.
#include <gtest/gtest.h>

#include "receiver/config.h"

namespace {

const std::string kChannel = "[channel.1]\nfrequency_mhz = 403.5\ncommand = decoder\n";

TEST(UploadConfig, SectionsKeysAndErrors) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // part of the error, or "" when usable
        bool tracker, aprs;
    } cases[] = {
        {"off by default", "[station]\ncallsign = N0CALL\n", "", false, false},
        {"tracker on",
         "[station]\ncallsign = N0CALL\n[upload.tracker]\nenabled = true\n"
         "url = http://127.0.0.1:1/sondes/telemetry\ninterval_s = 5\n",
         "", true, false},
        {"aprs on", "[station]\ncallsign = n0call-12\n[upload.aprs]\nenabled = yes\n", "", false,
         true},
        {"enabled = false", "[upload.aprs]\nenabled = false\n", "", false, false},
        {"no callsign", "[upload.tracker]\nenabled = true\n", "[station] callsign is needed", false,
         false},
        {"callsign APRS-IS refuses",
         "[station]\ncallsign = N0CALL/P\n[upload.aprs]\nenabled = on\n",
         "is not a callsign APRS-IS takes", false, false},
        {"bad enabled", "[upload.aprs]\nenabled = maybe\n", "line 2: enabled \"maybe\"", false,
         false},
        {"bad url", "[upload.tracker]\nurl = ftp://x/y\n", "is not an http:// or https:// address",
         false, false},
        {"url without its port", "[upload.tracker]\nurl = http://127.0.0.1:/x\n",
         "is not an http://", false, false},
        {"url without a host", "[upload.tracker]\nurl = https:///x\n", "is not an http://", false,
         false},
        {"blank in url", "[upload.tracker]\nurl = http://x/a b\n", "is not an http://", false,
         false},
        {"bad interval", "[upload.tracker]\ninterval_s = 0\n", "interval_s \"0\"", false, false},
        {"bad passcode", "[upload.aprs]\npasscode = 99999\n", "passcode \"99999\"", false, false},
        {"bad server", "[upload.aprs]\nserver = host;rm -rf\n", "is not host or host:port", false,
         false},
        {"server without its port", "[upload.aprs]\nserver = 127.0.0.1:\n",
         "is not host or host:port", false, false},
        {"server port too large", "[upload.aprs]\nserver = host:65536\n",
         "is not host or host:port", false, false},
        {"url with an unclosed [", "[upload.tracker]\nurl = http://[::1/x\n",
         "line 2: url \"http://[::1/x\" in [upload.tracker] is not an http://", false, false},
        {"url with a bracket in its host", "[upload.tracker]\nurl = http://127.0.0.1]b:80/\n",
         "is not an http://", false, false},
        {"url key twice",
         "[upload.tracker]\nurl = http://127.0.0.1:1/\nurl = http://127.0.0.1:2/\n",
         "line 3: key \"url\" twice in [upload.tracker]", false, false},
        {"enabled twice", "[upload.aprs]\nenabled = false\n\nenabled = true\n",
         "line 4: key \"enabled\" twice in [upload.aprs]", false, false},
        {"the same key in the other section",
         "[station]\ncallsign = N0CALL\n[upload.tracker]\ninterval_s = 5\n"
         "url = https://station@[::1]:8443/p\n[upload.aprs]\ninterval_s = 5\n",
         "", false, false},
    };
    for (const Case& c : cases) {
        ConfigReading r = read_config(c.text + kChannel);
        if (*c.error) {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
            continue;
        }
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.config.tracker.enabled, c.tracker) << c.what;
        EXPECT_EQ(r.config.aprs.enabled, c.aprs) << c.what;
    }
    ConfigReading r = read_config(
        "[station]\ncallsign = N0CALL\n[upload.aprs]\nenabled = true\nserver = [::1]:14580\n"
        "passcode = 13023\ninterval_s = 60\nsecret = 1\n" +
        kChannel);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.config.aprs.server, "[::1]:14580");
    EXPECT_EQ(r.config.aprs.passcode, 13023);
    EXPECT_EQ(r.config.aprs.interval_s, 60);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("unknown key \"secret\" in [upload.aprs]"), std::string::npos);
}

}  // namespace

// [scan] of config.ini: a table of texts with what they set, or the one
// error each gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "receiver/config.h"

namespace {

// "on 0,1 ppm 3 gain auto 400-406/2.5 dwell 2 thr 10 max 0 quiet 3 ignore 403.0"
std::string summary(const ScanConfig& s) {
    std::string devices, ignore;
    for (const auto& d : s.devices) devices += (devices.empty() ? "" : ",") + d;
    for (double f : s.ignore_mhz) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%s%g", ignore.empty() ? "" : ",", f);
        ignore += buf;
    }
    char buf[256];
    std::snprintf(
        buf, sizeof(buf), "%s %s ppm %d gain %s %g-%g/%g dwell %d thr %g max %d quiet %g ignore %s",
        s.enabled ? "on" : "off", devices.c_str(), s.ppm,
        s.gain_db ? std::to_string(*s.gain_db).c_str() : "auto", s.low_mhz, s.high_mhz, s.step_khz,
        s.dwell_s, s.threshold_db, s.max_channels, s.quiet_min, ignore.c_str());
    return buf;
}

TEST(ScanConfig, TableOfTexts) {
    const struct {
        const char* name;
        std::string scan;  // the lines of [scan]
        std::string summary;
        std::string error;
    } cases[] = {
        {"the defaults, and no channel of its own", "enabled = true\n",
         "on 0 ppm 0 gain auto 400-406/2.5 dwell 2 thr 10 max 0 quiet 3 ignore ", ""},
        {"every key",
         "enabled = yes\ndevices = 0, 00000002\nppm = -7\ngain = 38.6\nlow_mhz = 401.5\n"
         "high_mhz = 403\nstep_khz = 5\ndwell_s = 4\nthreshold_db = 7.5\nmax_channels = 1\n"
         "quiet_min = 0.5\nignore_mhz = 402.000 402.4,402.8\n",
         "on 0,00000002 ppm -7 gain 38.600000 401.5-403/5 dwell 4 thr 7.5 max 1 quiet 0.5 ignore "
         "402,402.4,402.8",
         ""},
        {"a device that would run a command", "enabled = true\ndevices = 0 1;reboot\n", "",
         "config.ini line 3: devices \"0 1;reboot\" in [scan] is not a list of sticks (indexes "
         "or serials: letters, digits, _ . -)"},
        {"no device", "enabled = true\ndevices = ,\n", "",
         "config.ini line 3: devices \",\" in [scan] is not a list of sticks (indexes or "
         "serials)"},
        {"a band upside down", "enabled = true\nlow_mhz = 406\nhigh_mhz = 400\n", "",
         "config.ini: [scan] low_mhz 406 is not below high_mhz 400"},
        {"a band no stick tunes", "enabled = true\nhigh_mhz = 2400\n", "",
         "config.ini line 3: high_mhz \"2400\" in [scan] is not a frequency in MHz from 24 to "
         "1766"},
        {"more bins than the dashboard reads", "enabled = true\nlow_mhz = 100\nstep_khz = 2.5\n",
         "",
         "config.ini: [scan] low_mhz to high_mhz in steps of step_khz makes more than 50000 bins"},
        {"an upside-down band while the scan is off", "low_mhz = 406\nhigh_mhz = 400\n",
         "off 0 ppm 0 gain auto 406-400/2.5 dwell 2 thr 10 max 0 quiet 3 ignore ", ""},
        {"dwell not whole", "enabled = true\ndwell_s = 0.5\n", "",
         "config.ini line 3: dwell_s \"0.5\" in [scan] is not a number from 1 to 600"},
        {"no quiet time", "enabled = true\nquiet_min = 0\n", "",
         "config.ini line 3: quiet_min \"0\" in [scan] is not a number of minutes from 0.01 to "
         "1440"},
        {"an ignored frequency that is none", "enabled = true\nignore_mhz = 402.0 near 403\n", "",
         "config.ini line 3: ignore_mhz \"402.0 near 403\" in [scan] is not a list of "
         "frequencies in MHz"},
        {"enabled neither true nor false", "enabled = sometimes\n", "",
         "config.ini line 2: enabled \"sometimes\" in [scan] is not true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A channel for the case where the scan is off.
        const ConfigReading r = read_config("[scan]\n" + c.scan +
                                            (c.summary.compare(0, 3, "off") == 0
                                                 ? "[channel.1]\nfrequency_mhz=1\ncommand=x\n"
                                                 : ""));
        EXPECT_EQ(r.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(summary(r.config.scan), c.summary);
        }
        EXPECT_TRUE(r.warnings.empty());
    }
    const ConfigReading r = read_config("[scan]\nenabled = true\nstart_mhz = 400\n");
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "config.ini line 3: unknown key \"start_mhz\" in [scan], ignored");
}

}  // namespace

// config.ini as the receiver reads it: a table of texts with the channels,
// or the one error, and the warnings each gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "receiver/config.h"

namespace {

// "1@403.5:cmd|2@405.1:cmd" for the channels read.
std::string summary(const ReceiverConfig& config) {
    std::string out;
    for (const auto& ch : config.channels) {
        char mhz[32];
        std::snprintf(mhz, sizeof(mhz), "%g", ch.mhz);
        out += (out.empty() ? "" : "|") + ch.name + "@" + mhz + ":" + ch.command;
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

const std::string kTwoChannels =
    "[channel.1]\nfrequency_mhz = 403.5\ncommand = rs41 --json -\n"
    "[channel.2]\nfrequency_mhz = 405.1\ncommand = dfm --json -\n";

TEST(Config, TableOfTexts) {
    const struct {
        const char* name;
        std::string text;
        std::string channels;  // when it is usable
        std::string error;     // the whole error otherwise
        std::string warnings;
    } cases[] = {
        {"good",
         "; a station\n[station]\ncallsign = N0CALL\nlatitude = 48.1\nlongitude = -11.5\n"
         "altitude_m = 520\nantenna = dipole\n\n" +
             kTwoChannels +
             "[channel.3]\nfrequency_mhz = 402.5\ncommand = m10\nenabled = false\n"
             "[logs]\nkeep_days = 30\n[web]\nmap_tiles = tiles/{z}/{x}/{y}.png\n",
         "1@403.5:rs41 --json -|2@405.1:dfm --json -", "", ""},
        {"channels by number, gaps allowed",
         "[channel.10]\nfrequency_mhz=401\ncommand=b\n[channel.02]\nfrequency_mhz=402\ncommand=a\n",
         "2@402:a|10@401:b", "", ""},
        {"missing command",
         "[channel.1]\nfrequency_mhz = 403.5\n\n[channel.2]\nfrequency_mhz = 1\n", "",
         "config.ini line 1: [channel.1] has no command (or decoder)", ""},
        {"empty command", "[channel.1]\nfrequency_mhz = 403.5\ncommand =\n", "",
         "config.ini line 1: [channel.1] has no command (or decoder)", ""},
        {"missing frequency", "[channel.1]\ncommand = x\n", "",
         "config.ini line 1: [channel.1] has no frequency_mhz", ""},
        {"bad frequency", "[channel.1]\nfrequency_mhz = 4o3.5\ncommand = x\n", "",
         "config.ini line 2: frequency_mhz \"4o3.5\" in [channel.1] is not a frequency in MHz", ""},
        {"frequency with its unit", "[channel.1]\nfrequency_mhz = 403.5 MHz\ncommand = x\n", "",
         "config.ini line 2: frequency_mhz \"403.5 MHz\" in [channel.1] is not a frequency in MHz",
         ""},
        {"channel twice", kTwoChannels + "[channel.01]\nfrequency_mhz = 404\ncommand = again\n", "",
         "config.ini line 8: channel 1 twice: [channel.1] is on line 1 already", ""},
        {"section twice with other keys",
         "[channel.1]\nfrequency_mhz = 403.5\n[station]\n[channel.1]\ncommand = x\n", "",
         "config.ini line 5: channel 1 twice: [channel.1] is on line 1 already", ""},
        {"key twice", "[channel.1]\nfrequency_mhz = 403.5\ncommand = a\ncommand = b\n", "",
         "config.ini line 4: key \"command\" twice in [channel.1]", ""},
        {"no channel", "[station]\ncallsign = N0CALL\n", "",
         "config.ini has no enabled channel: add a [channel.1] section with frequency_mhz and "
         "command",
         ""},
        {"every channel disabled", "[channel.1]\nfrequency_mhz = 1\ncommand = x\nenabled = no\n",
         "",
         "config.ini has no enabled channel: add a [channel.1] section with frequency_mhz and "
         "command",
         ""},
        {"enabled neither true nor false",
         "[channel.1]\nfrequency_mhz=1\ncommand=x\nenabled=maybe\n", "",
         "config.ini line 4: enabled \"maybe\" in [channel.1] is not true or false", ""},
        {"channel without a number", "[channel.one]\ncommand = x\n", "",
         "config.ini line 2: [channel.one] is not [channel.N] with N = 1, 2, ...", ""},
        {"unknown sections and keys",
         "[tuner]\nstart_mhz = 400\nstop_mhz = 406\n[station]\nname = hill\n" + kTwoChannels +
             "squelch = 40\n[logs]\nper_sonde = true\n",
         "1@403.5:rs41 --json -|2@405.1:dfm --json -", "",
         "config.ini line 2: unknown section [tuner], ignored\n"
         "config.ini line 5: unknown key \"name\" in [station], ignored\n"
         "config.ini line 12: unknown key \"squelch\" in [channel.2], ignored\n"
         "config.ini line 14: unknown key \"per_sonde\" in [logs], ignored\n"},
        {"CRLF line ends",
         "[channel.1]\r\nfrequency_mhz = 403.5\r\ncommand = rs41 --json -\r\n\r\n[logs]\r\n"
         "keep_days = 7\r\n",
         "1@403.5:rs41 --json -", "", ""},
        {"; and # comments",
         "; first\n# second\n[channel.1] ; the first channel\n  ; indented\n"
         "frequency_mhz = 403.5 ; MHz\ncommand = rs41 # '#' is the shell's\n",
         "1@403.5:rs41 # '#' is the shell's", "", ""},
        {"a command cut by a comment", "[channel.1]\nfrequency_mhz = 1\ncommand = a ; b\n", "1@1:a",
         "",
         "config.ini line 3: in [channel.1] the command is cut at \" ;\": the rest of the line is "
         "a comment\n"},
        {"a long command across lines",
         "[channel.1]\nfrequency_mhz = 403.5\ncommand = rtl_fm -f 403.5M -\n"
         "  | sox - -t wav -\n\t| rs41 --json -\n",
         "1@403.5:rtl_fm -f 403.5M - | sox - -t wav - | rs41 --json -", "", ""},
        {"a 1 MB line",
         "[channel.1]\nfrequency_mhz = 403.5\ncommand = " + std::string(1 << 20, 'x') +
             " = y\n[channel.2]\nfrequency_mhz = 1\ncommand = z\n",
         "",
         "config.ini line 3: longer than 198 bytes (a long command goes on across lines that "
         "begin with a space)",
         ""},
        {"a line of 198 bytes",
         "[channel.1]\nfrequency_mhz = 1\ncommand = " + std::string(188, 'x') + "\n",
         "1@1:" + std::string(188, 'x'), "", ""},
        {"bytes that are not UTF-8",
         "[channel.1]\nfrequency_mhz = 403.5\ncommand = echo '\xff\xfe\xc3('\n[\xe9t\xe9]\nk=v\n",
         "1@403.5:echo '\xff\xfe\xc3('", "",
         "config.ini line 5: unknown section [\xe9t\xe9], ignored\n"},
        {"a line that is no setting", "[channel.1]\nfrequency_mhz = 1\ncommand = x\njust words\n",
         "", "config.ini line 4: neither [section], key = value nor a comment", ""},
        {"the first error in the file counts",
         "[station]\nlatitude = north\n[channel.1]\nfrequency_mhz = x\ncommand = y\n", "",
         "config.ini line 2: latitude \"north\" in [station] is not a number from -90 to 90", ""},
        {"latitude out of range", "[station]\nlatitude = 91\n" + kTwoChannels, "",
         "config.ini line 2: latitude \"91\" in [station] is not a number from -90 to 90", ""},
        {"keep_days negative", "[logs]\nkeep_days = -1\n" + kTwoChannels, "",
         "config.ini line 2: keep_days \"-1\" in [logs] is not a number of days (0 keeps every "
         "log)",
         ""},
        {"a NUL byte", std::string("[channel.1]\nfrequency_mhz = 1\ncommand = a\0b\n", 44), "",
         "config.ini line 3: a NUL byte", ""},
        {"empty file", "", "",
         "config.ini has no enabled channel: add a [channel.1] section with frequency_mhz and "
         "command",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigReading r = read_config(c.text);
        EXPECT_EQ(r.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(summary(r.config), c.channels);
        }
        EXPECT_EQ(joined(r.warnings), c.warnings);
    }
}

// A channel that names its decoder gets the rtl_fm pipeline built from its
// settings; whatever reaches the shell is a checked number or name.
TEST(Config, ChannelsThatNameTheirDecoder) {
    const struct {
        const char* name;
        std::string keys;      // after frequency_mhz = 403.5, unless they hold one
        std::string channels;  // when it is usable
        std::string error;
    } cases[] = {
        {"defaults", "decoder = rs41\n",
         "1@403.5:rtl_fm -d 0 -p 0 -M raw -s 48000 -f 403500000 - | orva-decode rs41 --iq -r 48000 "
         "-f 403.5 -",
         ""},
        {"a serial, ppm and gain", "decoder = auto\ndevice = 00000001\nppm = -12\ngain = 40.2\n",
         "1@403.5:rtl_fm -d 00000001 -p -12 -g 40.2 -M raw -s 48000 -f 403500000 - | orva-decode "
         "auto --iq -r 48000 -f 403.5 -",
         ""},
        {"automatic gain said so", "decoder = m20\ngain = auto\ndevice = 2\n",
         "1@403.5:rtl_fm -d 2 -p 0 -M raw -s 48000 -f 403500000 - | orva-decode m20 --iq -r 48000 "
         "-f 403.5 -",
         ""},
        {"both command and decoder", "command = x\ndecoder = rs41\n", "",
         "config.ini line 4: [channel.1] has both command and decoder: keep one"},
        {"an unknown decoder", "decoder = RS41\n", "",
         "config.ini line 3: decoder \"RS41\" in [channel.1] is not one of rs41, dfm, m10, m20 or "
         "auto"},
        {"a device that would run a command", "decoder = dfm\ndevice = 0;reboot\n", "",
         "config.ini line 4: device \"0;reboot\" in [channel.1] is not a stick's index or serial "
         "(letters, digits, _ . -)"},
        {"a device that would be an option", "decoder = dfm\ndevice = -h\n", "",
         "config.ini line 4: device \"-h\" in [channel.1] is not a stick's index or serial "
         "(letters, digits, _ . -)"},
        {"ppm not whole", "decoder = m10\nppm = 1.5\n", "",
         "config.ini line 4: ppm \"1.5\" in [channel.1] is not a number from -1000 to 1000"},
        {"gain below 0", "decoder = m10\ngain = -3\n", "",
         "config.ini line 4: gain \"-3\" in [channel.1] is not auto or a number of dB from 0 to "
         "60"},
        {"a stick's setting for a command", "command = x\nppm = 3\n", "",
         "config.ini line 4: ppm in [channel.1] is for a channel with a decoder, not a command"},
        {"a frequency no stick tunes", "frequency_mhz = 2400\ndecoder = rs41\n", "",
         "config.ini line 2: frequency_mhz 2400 in [channel.1] is not one an RTL-SDR tunes (24 to "
         "1766 MHz)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool own_frequency = c.keys.compare(0, 14, "frequency_mhz ") == 0;
        const ConfigReading r =
            read_config(std::string("[channel.1]\n") +
                        (own_frequency ? "" : "frequency_mhz = 403.5\n") + c.keys);
        EXPECT_EQ(r.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(summary(r.config), c.channels);
        }
        EXPECT_EQ(joined(r.warnings), "");
    }
}

TEST(Config, StationAndLogsAreRead) {
    const ConfigReading r = read_config(
        "[station]\ncallsign = N0CALL-10\nlatitude = 48.1372\nlongitude = -11.5\naltitude_m =\n"
        "antenna = dipole, 6 m\n  above ground\n[logs]\nkeep_days = 365\n" +
        kTwoChannels);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.station.callsign, "N0CALL-10");
    EXPECT_EQ(r.config.station.latitude, 48.1372);
    EXPECT_EQ(r.config.station.longitude, -11.5);
    EXPECT_FALSE(r.config.station.altitude_m);
    EXPECT_EQ(r.config.station.antenna, "dipole, 6 m above ground");
    EXPECT_EQ(r.config.keep_days, 365);
}

// Channels given on the command line replace the file's: its channel
// sections are not read, and a file without any is fine.
TEST(Config, CommandLineChannelsLeaveTheFilesAlone) {
    EXPECT_EQ(read_config("[channel.1]\nfrequency_mhz = bad\n", false).error, "");
    EXPECT_EQ(read_config("[station]\ncallsign = X\n", false).error, "");
    EXPECT_EQ(read_config("[logs]\nkeep_days = x\n", false).error,
              "config.ini line 2: keep_days \"x\" in [logs] is not a number of days (0 keeps "
              "every log)");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines from the `nth` one that is exactly `first` on, `count` of them,
// without their leading "; ", as an owner uncomments a block.
std::string uncommented(std::string text, const std::string& first, int nth, int count) {
    std::size_t at = 0;
    for (int k = 0; k < nth; ++k) {
        at = text.find("\n" + first + "\n", at);
        if (at == std::string::npos) return "";
        ++at;
    }
    for (int k = 0; k < count && at < text.size(); ++k) {
        if (text.compare(at, 2, "; ") == 0) text.erase(at, 2);
        at = text.find('\n', at) + 1;
    }
    return text;
}

// The package's template starts nothing until a channel is uncommented; its
// "try it" channel and its real-radio examples read as documented.
TEST(Config, TheTemplateDocumentsChannelsThatWork) {
    const std::string tmpl = read_file(ORVA_SOURCE_DIR "/packaging/config.ini");
    ASSERT_FALSE(tmpl.empty());
    ConfigReading r = read_config(tmpl);
    EXPECT_EQ(r.error,
              "config.ini has no enabled channel: add a [channel.1] section with frequency_mhz "
              "and command");
    EXPECT_EQ(joined(r.warnings), "");

    r = read_config(uncommented(tmpl, "; [channel.1]", 2, 3));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(summary(r.config),
              "1@403:exec orva-fake-decoder -t RS41,DFM,M10 -F 403.000 -d 10 -n 0");

    r = read_config(uncommented(uncommented(tmpl, "; [channel.1]", 1, 5), "; [channel.2]", 1, 5));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(summary(r.config),
              "1@403.5:rtl_fm -d 0 -p 0 -M raw -s 48000 -f 403500000 - | orva-decode auto --iq -r "
              "48000 -f 403.5 -|2@405.1:rtl_fm -d 1 -p 0 -M raw -s 48000 -f 405100000 - | "
              "orva-decode dfm --iq -r 48000 -f 405.1 -");
    // Its scan, uncommented, is a station of its own.
    r = read_config(uncommented(tmpl, "; [scan]", 1, 2));
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.config.scan.enabled);
    EXPECT_TRUE(r.config.channels.empty());
    // The pipeline the comment shows is the one the station runs.
    EXPECT_NE(tmpl.find(";   rtl_fm -d 0 -p 0 -M raw -s 48000 -f 403500000 -\n"
                        ";     | orva-decode auto --iq -r 48000 -f 403.5 -\n"),
              std::string::npos);
}

TEST(ParseChannel, FrequencyColonCommand) {
    const auto ok = parse_channel("403.500:rs41 --json - | tee a:b");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->mhz, 403.5);
    EXPECT_EQ(ok->command, "rs41 --json - | tee a:b");
    EXPECT_EQ(parse_channel("405:x")->mhz, 405);

    for (const char* bad :
         {"", "403.5", "403.5:", "403.5: \t", ":cmd", "abc:cmd", "0:cmd", "-403:cmd", "+403:cmd",
          " 403:cmd", "4e2:cmd", "403.5x:cmd", "nan:cmd", "inf:cmd"})
        EXPECT_FALSE(parse_channel(bad)) << bad;
}

}  // namespace

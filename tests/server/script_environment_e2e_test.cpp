// The control script starts decoders that live on after it. An ignored signal
// survives exec, so a server that ignored SIGPIPE or SIGTERM would hand that on
// to every decoder pipeline: "orva.sh stop" could not end them, and a decoder
// whose reader died would keep the radio.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "http_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

// The mask after "Name:\t" in /proc/<pid>/status text.
unsigned long long signal_mask(const std::string& text, const std::string& name) {
    const auto at = text.find(name + ":\t");
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(text.substr(at + name.size() + 2, 16), nullptr, 16);
}

unsigned long long bit(int sig) {
    return 1ULL << (sig - 1);
}

}  // namespace

TEST(ControlScript, RunsWithNoStopSignalBlockedOrIgnored) {
    TempDir st;
    // Read with the shell's own builtins: a command it forked would see the
    // mask the shell blocks everything with while it forks.
    st.write("orva.sh",
             "#!/bin/sh\nwhile read -r k v; do case $k in SigBlk:|SigIgn:) printf '%s\\t%s\\n' "
             "\"$k\" \"$v\";; "
             "esac; done < /proc/$$/status\n",
             0755);
    RunningServer s(st.path());
    const HttpResponse r = http_request(s.port(), "POST", "/api/start");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(signal_mask(r.body, "SigBlk"), 0u) << r.body;
    const unsigned long long stop = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP) | bit(SIGPIPE);
    EXPECT_EQ(signal_mask(r.body, "SigIgn") & stop, 0u) << r.body;
}

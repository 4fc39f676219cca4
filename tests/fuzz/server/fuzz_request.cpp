// Arbitrary bytes as one request, through handle_client over a socketpair,
// against a small station whose control script exits at once.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app.h"
#include "handler.h"

namespace {

App make_station() {
    char tmpl[] = "/tmp/orva-fuzz-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    for (const char* sub : {"/web", "/logs", "/logs/sondes", "/data", "/pidfiles"})
        ::mkdir((dir + sub).c_str(), 0755);
    std::ofstream(dir + "/web/index.html") << "<p>hi</p>";
    std::ofstream(dir + "/logs/orva.log") << "starting decoder channel 1\n";
    std::ofstream(dir + "/logs/sondes/S1.json") << "{\"type\":\"RS41\",\"alt\":100}\n";
    std::ofstream(dir + "/config.ini") << "a=1\n";
    std::ofstream(dir + "/orva.sh") << "#!/bin/sh\necho \"$1\"\n";
    chmod((dir + "/orva.sh").c_str(), 0755);
    return make_app(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const App app = make_station();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    // Beyond the 8191 bytes a head may have, so that heads over the limit
    // are tried too; small enough for the socket's buffer.
    const size_t n = size > 16384 ? 16384 : size;
    if (n > 0 && write(sv[0], data, n) < 0) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[0], SHUT_WR);   // the head is whatever arrived: no waiting for more
    handle_client(sv[1], app);  // closes sv[1]
    char buf[65536];
    while (read(sv[0], buf, sizeof(buf)) > 0) {
    }
    close(sv[0]);
    return 0;
}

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

std::string log_safe(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    const std::string phrase = "decoder channel";
    for (auto at = out.find(phrase); at != std::string::npos; at = out.find(phrase, at + 1))
        out[at + 7] = '-';
    return out;
}

bool worth_logging(long count) {
    return count <= 5 || count % 100 == 0;
}

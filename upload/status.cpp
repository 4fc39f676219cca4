#include "upload/status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "upload/tracker_frame.h"

namespace upload {
namespace {

void add_time(std::string& out, const char* name, std::int64_t t) {
    out += ",\"";
    out += name;
    out += "\":";
    out += t > 0 ? std::to_string(t) : "null";
}

void add_count(std::string& out, const char* name, std::uint64_t n) {
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(n);
}

}  // namespace

std::string error_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (out.size() >= 200) break;
        out += (u < 0x20 || u >= 0x7f) ? ' ' : c;
    }
    return out;
}

std::string uploads_json(const std::vector<TargetStatus>& targets) {
    std::string out = "{\"targets\":[";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetStatus& t = targets[i];
        if (i) out += ',';
        out += "{\"name\":";
        append_json_string(out, t.name);
        out += t.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
        out += ",\"state\":";
        append_json_string(out, t.state);
        add_count(out, "queued", t.queued);
        add_count(out, "sent", t.sent);
        add_count(out, "refused", t.refused);
        add_count(out, "skipped", t.skipped);
        add_time(out, "last_ok", t.last_ok);
        out += ",\"last_error\":";
        append_json_string(out, t.last_error);
        add_time(out, "last_error_time", t.last_error_time);
        if (t.has_connected) out += t.connected ? ",\"connected\":true" : ",\"connected\":false";
        out += '}';
    }
    out += "]}\n";
    return out;
}

bool replace_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace upload

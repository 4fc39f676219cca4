#include "http/host_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "http/origin_check.h"

namespace {

// More than this is not a list of host names but the wrong file.
constexpr size_t kMaxListBytes = 65536;

bool is_ip_literal(const std::string& name) {
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

bool all_digits(const std::string& s) {
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The list file's text, at most kMaxListBytes; empty when it cannot be read or
// is no regular file (opened without blocking, so a FIFO cannot hold the request).
std::string read_list(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        while (text.size() < kMaxListBytes) {
            const ssize_t n = read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return text;
}

bool is_listed(const std::string& name, const std::string& list) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        size_t b = start, e = end;
        while (b < e && is_blank(list[b])) ++b;
        while (e > b && is_blank(list[e - 1])) --e;
        if (e > b && list[b] != '#' &&
            equals_ignoring_case(std::string_view(list).substr(b, e - b), name))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> host_name_of(const std::string& host) {
    std::string name, port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
        in6_addr v6;
        if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return std::nullopt;
    } else {
        const size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (name.empty() || !all_digits(port) || port.size() > 5) return std::nullopt;
    return name;
}

std::optional<std::string> host_refusal(const std::string& request_text,
                                        const std::string& allowed_hosts_path) {
    const auto host = header_value(request_text, "Host");
    if (!host) return std::nullopt;
    if (const auto name = host_name_of(*host)) {
        if (is_ip_literal(*name) || equals_ignoring_case(*name, "localhost")) return std::nullopt;
        if (is_listed(*name, read_list(allowed_hosts_path))) return std::nullopt;
    }
    return "control refused: the Host is not an IP address, localhost or a name listed in "
           "allowed_hosts\n";
}

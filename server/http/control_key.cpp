#include "http/control_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "http/origin_check.h"

namespace {

// The package writes 64 hex digits; a key this short could be guessed.
constexpr size_t kMinKeyBytes = 16;
// A request is at most 8191 bytes, head and all: a key file of more than
// 4 KiB is a mistake (the wrong file), and is not read further.
constexpr size_t kMaxKeyFileBytes = 4096;

struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

bool is_space_byte(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string trim_space(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space_byte(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_space_byte(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

ControlKey refused(const char* why) {
    return {
        ControlKey::State::refused, {}, std::string("control refused: control.key ") + why + "\n"};
}

// Nothing there at all, not even a dangling symbolic link: protection is off.
// Anything else that cannot be opened keeps it on.
bool key_file_is_absent(const std::string& path, int open_errno) {
    if (open_errno != ENOENT && open_errno != ENOTDIR) return false;
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Reads at most limit + 1 bytes, so that a file longer than limit shows.
bool read_bounded(int fd, std::string& out, size_t limit) {
    char buf[1024];
    while (out.size() <= limit) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Time depends on the presented length only, which the client knows: every
// byte is compared whatever came before, and the key is walked round so that
// its own length does not end the loop.
bool constant_time_equals(std::string_view presented, std::string_view key) {
    if (key.empty()) return false;
    unsigned diff = presented.size() != key.size();
    for (size_t i = 0; i < presented.size(); ++i)
        diff |= static_cast<unsigned char>(presented[i]) ^
                static_cast<unsigned char>(key[i % key.size()]);
    return diff == 0;
}

// The token of "Bearer <token>", or nothing for another scheme.
std::optional<std::string_view> bearer_token(const std::string& authorization) {
    const size_t gap = authorization.find_first_of(" \t");
    if (gap == std::string::npos ||
        !equals_ignoring_case(std::string_view(authorization).substr(0, gap), "bearer"))
        return std::nullopt;
    const size_t start = authorization.find_first_not_of(" \t", gap);
    if (start == std::string::npos) return std::nullopt;
    return std::string_view(authorization).substr(start);
}

}  // namespace

ControlKey read_control_key(const std::string& path) {
    // Without blocking: a FIFO put there must not hold the request.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (key_file_is_absent(path, errno)) return {};
        return refused("cannot be read");
    }
    FdCloser closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) return refused("cannot be read");
    if (!S_ISREG(st.st_mode)) return refused("is not a regular file");
    if (st.st_mode & (S_IRGRP | S_IROTH))
        return refused("is readable by group or others: a key anyone can read protects nothing");
    // Whoever can write the key can open control with a key of their own.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return refused("is writable by group or others: anyone could put a key of their own in it");
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return refused("is owned by another user than the server's or root");
    std::string text;
    if (!read_bounded(fd, text, kMaxKeyFileBytes)) return refused("cannot be read");
    if (text.size() > kMaxKeyFileBytes) return refused("is longer than 4096 bytes");
    std::string key = trim_space(text);
    if (key.empty()) return refused("is empty");
    if (key.size() < kMinKeyBytes)
        return refused("holds fewer than 16 bytes: a key that short can be guessed");
    return {ControlKey::State::usable, std::move(key), {}};
}

bool bearer_matches(const std::optional<std::string>& authorization, const std::string& key) {
    if (!authorization) return false;
    const auto token = bearer_token(*authorization);
    return token && constant_time_equals(*token, key);
}

std::optional<Response> control_key_refusal(const std::string& key_path,
                                            const std::string& request_text) {
    return control_key_refusal(read_control_key(key_path), request_text);
}

std::optional<Response> control_key_refusal(const ControlKey& k, const std::string& request_text) {
    if (k.state == ControlKey::State::absent) return std::nullopt;
    if (k.state == ControlKey::State::refused) return Response{403, "text/plain", k.reason};
    const auto authorization = header_value(request_text, "Authorization");
    if (!authorization || !bearer_token(*authorization))
        return Response{401, "text/plain",
                        "control key required: send Authorization: Bearer <key>\n"};
    if (!bearer_matches(authorization, k.key))
        return Response{401, "text/plain", "wrong control key\n"};
    return std::nullopt;
}

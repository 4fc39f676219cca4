#include "http/http.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "http/answer_sender.h"
#include "http/static_file_memory.h"
#include "station/file_times.h"

namespace {

constexpr std::uint64_t kStaticFileLimit = 2097152;  // 2 MiB, served whole or not at all

// Closes a descriptor at the end of its scope.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) close(fd);
    }
};

// Appends everything from fd's current position to its end. Stops early after
// `limit` bytes (used for files that are not regular and may never end).
void read_to_end(int fd, std::string& out, std::uint64_t limit) {
    char buf[65536];
    while (out.size() < limit) {
        const std::uint64_t want = std::min<std::uint64_t>(sizeof(buf), limit - out.size());
        const ssize_t n = read(fd, buf, want);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
}

// Reads a regular file whole into `out`, expecting `expected` bytes. One byte
// more is asked for, and a read that returns less than asked is the end of a
// regular file: a page of the size stat gave takes one read, not a read and a
// second one that finds the end. Stops after limit + 1 bytes, so a file that
// has grown past the limit shows as too large.
void read_regular_file(int fd, std::uint64_t expected, std::uint64_t limit, std::string& out) {
    out.resize(static_cast<size_t>(std::min(expected, limit) + 1));
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got < out.size() || out.size() > limit) break;
        out.resize(static_cast<size_t>(std::min<std::uint64_t>(limit + 1, out.size() * 2)));
    }
    out.resize(got);
}

// Opens for reading with close-on-exec (the control script's children must not
// inherit station files) and without waiting for a writer when it is a FIFO.
int open_for_reading(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

bool ends_with(const std::string& s, const char* suffix) {
    const std::string::size_type n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A page larger than the page memory keeps goes out from the file: held in
// memory whole, each slow reader of it would hold a copy. Something swapped in
// after stat that is no regular file gives an empty page, one grown past the
// limit meanwhile an empty page too.
Response large_static_file(const std::string& file, Response r) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return r;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        static_cast<std::uint64_t>(opened.st_size) > kStaticFileLimit) {
        close(fd);
        return r;
    }
    r.source = std::make_shared<FileBody>(fd, static_cast<std::uint64_t>(opened.st_size), false);
    return r;
}

}  // namespace

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        default:
            return "Error";
    }
}

std::string format_head(int status, const std::string& content_type, std::uint64_t body_length,
                        std::time_t now, const std::string& etag) {
    // The date changes once a second and each thread keeps its text: formatting
    // it was a tenth of the server's own work for a small page.
    thread_local std::time_t date_of = -1;
    thread_local char date[128];
    thread_local size_t date_len = 0;
    if (now != date_of) {
        std::tm tm_utc = {};
        gmtime_r(&now, &tm_utc);
        date_len = std::strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &tm_utc);
        date_of = now;
    }

    std::string out;
    out.reserve(256);
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += reason_phrase(status);
    out += "\r\nDate: ";
    out.append(date, date_len);
    out += "\r\nServer: orva-web";
    if (status != 304) {
        out += "\r\nContent-Type: ";
        out += content_type;
        out += "; charset=utf-8\r\nContent-Length: ";
        out += std::to_string(body_length);
    }
    if (!etag.empty()) {
        out += "\r\nETag: ";
        out += etag;
    }
    out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    return out;
}

std::string format_response(int status, const std::string& content_type, const std::string& body,
                            std::time_t now) {
    std::string out = format_head(status, content_type, body.size(), now);
    out.reserve(out.size() + body.size());
    out += body;
    return out;
}

void send_response(int socket, int status, const std::string& content_type,
                   const std::string& body) {
    const std::string out = format_response(status, content_type, body, std::time(nullptr));
    AnswerSender(socket, out.size()).send_bytes(out.data(), out.size());
}

void send_response(int socket, const Response& r) {
    if (!r.source) {
        std::string out =
            format_head(r.status, r.content_type, r.body.size(), std::time(nullptr), r.etag);
        out.reserve(out.size() + r.body.size());
        out += r.body;
        AnswerSender(socket, out.size()).send_bytes(out.data(), out.size());
        return;
    }
    const std::uint64_t length = r.source->length();
    const std::string head =
        format_head(r.status, r.content_type, length, std::time(nullptr), r.etag);
    AnswerSender out(socket, head.size() + length);
    if (out.send_bytes(head.data(), head.size())) r.source->send_body(out);
}

FileBody::FileBody(int fd, std::uint64_t length, bool appended_to)
    : fd_(fd), length_(length), appended_to_(appended_to) {}

FileBody::~FileBody() {
    if (fd_ >= 0) close(fd_);
}

bool FileBody::size_is_as_announced() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return appended_to_ ? size >= length_ : size == length_;
}

bool FileBody::send_body(AnswerSender& out) {
    // The size is looked at between pieces: a change shows before more than
    // a piece of the new bytes could have gone out.
    constexpr std::uint64_t kPiece = 256 * 1024;
    for (std::uint64_t at = 0; at < length_; at += kPiece) {
        if (!size_is_as_announced()) return false;
        if (!out.send_file(fd_, at, std::min(kPiece, length_ - at))) return false;
    }
    return size_is_as_announced();
}

std::string read_file(const std::string& path, std::uint64_t max_bytes) {
    const int fd = open_for_reading(path);
    if (fd < 0) return {};
    FdGuard guard{fd};
    std::string out;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return {};
    if (S_ISREG(st.st_mode)) {
        const off_t size = lseek(fd, 0, SEEK_END);
        const bool tail = size >= 0 && static_cast<std::uint64_t>(size) > max_bytes;
        lseek(fd, tail ? static_cast<off_t>(static_cast<std::uint64_t>(size) - max_bytes) : 0,
              SEEK_SET);
        // A file that grows meanwhile yields the extra bytes too.
        read_to_end(fd, out, UINT64_MAX);
        return out;
    }
    // A FIFO or a device has no size and may never end: take at most max_bytes
    // of what is there now rather than waiting or reading for ever.
    read_to_end(fd, out, max_bytes);
    return out;
}

const char* content_type_for(const std::string& file_name) {
    if (ends_with(file_name, ".html")) return "text/html";
    if (ends_with(file_name, ".css")) return "text/css";
    if (ends_with(file_name, ".js")) return "application/javascript";
    if (ends_with(file_name, ".json")) return "application/json";
    if (ends_with(file_name, ".svg")) return "image/svg+xml";
    if (ends_with(file_name, ".png")) return "image/png";
    return "text/plain";
}

std::optional<Response> static_file_response(const App& app, const std::string& path) {
    // No ".." anywhere, not even inside a name: the web directory is the only
    // tree a browser can read.
    if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return std::nullopt;
    const std::string file = app.web_dir + (path == "/" ? std::string("/index.html") : path);

    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    Response r;
    r.content_type = content_type_for(file);
    // Too large gives an empty body, not the first part: half a page is no page.
    if (static_cast<std::uint64_t>(st.st_size) > kStaticFileLimit) return r;
    if (static_cast<std::uint64_t>(st.st_size) > kLargestRememberedPage)
        return large_static_file(file, std::move(r));
    if (auto page = remembered_page(st)) {
        r.body = std::move(*page);
        return r;
    }
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return r;
    FdGuard guard{fd};
    // The status of what was opened, which may not be what stat saw: something
    // swapped in meanwhile that is no regular file gives an empty page.
    const timespec began = read_moment();
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return r;
    read_regular_file(fd, static_cast<std::uint64_t>(opened.st_size), kStaticFileLimit, r.body);
    struct stat after;
    if (r.body.size() > kStaticFileLimit)
        r.body.clear();
    else if (r.body.size() == static_cast<std::uint64_t>(opened.st_size) && fstat(fd, &after) == 0)
        remember_page(opened, began, after, r.body);
    return r;
}

bool send_static_file(int socket, const App& app, const std::string& path) {
    const auto r = static_file_response(app, path);
    if (!r) return false;
    send_response(socket, r->status, r->content_type, r->body);
    return true;
}

std::map<std::string, std::string> parse_query(const std::string& query) {
    std::map<std::string, std::string> out;
    std::string::size_type start = 0;
    while (start <= query.size()) {
        std::string::size_type end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        if (end > start) {
            const std::string piece = query.substr(start, end - start);
            const auto eq = piece.find('=');
            if (eq == std::string::npos)
                out[piece] = "";
            else
                out[piece.substr(0, eq)] = piece.substr(eq + 1);
        }
        start = end + 1;
    }
    return out;
}

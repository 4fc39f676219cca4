#include "handler.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "http.h"
#include "station_api.h"

namespace {

constexpr int kReceiveTimeoutSeconds = 10;
constexpr int kSendTimeoutSeconds = 30;
constexpr size_t kRequestBuffer = 8192;  // at most 8191 bytes are received

// The white space that separates the words of a request: space, \t, \n, \v,
// \f, \r. Compared as bytes, never through <cctype> with a signed char.
bool is_space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string next_word(const std::string& text, size_t& pos) {
    while (pos < text.size() && is_space_byte(static_cast<unsigned char>(text[pos]))) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !is_space_byte(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
}

// Socket options are best effort, allowed to fail: a client that sends
// nothing is dropped after the receive time-out, one that stops reading after
// the send time-out.
void set_socket_timeouts(int socket) {
    timeval rcv = {kReceiveTimeoutSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv));
    timeval snd = {kSendTimeoutSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd));
}

// One receive; nothing when the peer closed, failed or timed out.
std::optional<std::string> receive_request(int socket) {
    std::unique_ptr<char[]> buf(new char[kRequestBuffer]);
    ssize_t n;
    do {
        n = recv(socket, buf.get(), kRequestBuffer - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    // The request text ends at the first NUL byte.
    return std::string(buf.get(), strnlen(buf.get(), static_cast<size_t>(n)));
}

bool is_control_path(const std::string& path) {
    return path == "/api/start" || path == "/api/stop" || path == "/api/restart";
}

}  // namespace

Request parse_request(const std::string& text) {
    Request req;
    size_t pos = 0;
    req.method = next_word(text, pos);
    req.target = next_word(text, pos);
    req.version = next_word(text, pos);
    const auto q = req.target.find('?');
    if (q == std::string::npos) {
        req.path = req.target;
    } else {
        req.path = req.target.substr(0, q);
        req.query = req.target.substr(q + 1);
    }
    return req;
}

Response route_request(const App& app, const Request& req) {
    const std::string& path = req.path;
    if (path.compare(0, 5, "/api/") != 0 && req.method == "GET") {
        if (auto page = static_file_response(app, path)) return std::move(*page);
    }
    if (path == "/api/status") return status_response(app);
    if (path == "/api/log") return log_response(app, req.query);
    if (path == "/api/config") return config_response(app);
    if (path == "/api/offsets") return offsets_response(app);
    if (path == "/api/spectrum") return spectrum_response(app);
    if (path == "/api/peaks") return peaks_response(app);
    if (path == "/api/radiosondes") return {200, "application/json", radiosondes_json(app)};
    if (is_control_path(path)) {
        if (req.method != "POST") return {405, "text/plain", "POST required\n"};
        return control_response(app, path.substr(5));
    }
    return {404, "text/plain", "not found\n"};
}

void handle_client(int socket, const App& app) {
    set_socket_timeouts(socket);
    // An unexpected failure (memory, threads, ...) ends this request, never
    // the process: nothing has been sent yet, so the client gets a 500.
    try {
        if (const auto text = receive_request(socket)) {
            Response r;
            try {
                r = route_request(app, parse_request(*text));
            } catch (...) {
                r = {500, "text/plain", "internal error\n"};
            }
            send_response(socket, r.status, r.content_type, r.body);
        }
    } catch (...) {
    }
    close(socket);
}

#include "handler.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "flight/answers/coverage_api.h"
#include "flight/answers/overview_api.h"
#include "flight/answers/sonde_api.h"
#include "http/control_key.h"
#include "http/host_check.h"
#include "http/http.h"
#include "http/origin_check.h"
#include "station/station_api.h"

namespace {

constexpr int kReceiveTimeoutSeconds = 10;
constexpr int kSendTimeoutSeconds = 30;
constexpr size_t kRequestLimit = 8191;  // a request is at most this many bytes

// The white space that separates the words of a request: space, \t, \n, \v,
// \f, \r. Compared as bytes, never through <cctype> with a signed char.
bool is_space_byte(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string next_word(const std::string& text, size_t& pos) {
    while (pos < text.size() && is_space_byte(static_cast<unsigned char>(text[pos]))) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !is_space_byte(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
}

// The bytes of one request as received so far; the request text is the part
// before the first NUL.
struct Received {
    std::string bytes;
    std::string text() const { return bytes.substr(0, strnlen(bytes.data(), bytes.size())); }
};

// One receive of at most kRequestLimit bytes; false when the peer closed,
// failed or timed out.
bool receive_once(int socket, Received& in) {
    const size_t had = in.bytes.size();
    in.bytes.resize(kRequestLimit);
    ssize_t n;
    do {
        n = recv(socket, &in.bytes[had], kRequestLimit - had, 0);
    } while (n < 0 && errno == EINTR);
    in.bytes.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
}

// How the receiving of a request's head ended.
enum class HeadState {
    complete,   // the blank line that ends the head arrived
    cut_short,  // the peer stopped sending, failed or the receive time-out passed first
    too_long,   // the limit was reached without the blank line
};

// Every request is answered on its whole head: a request split across TCP
// segments would otherwise be answered from its first part ("GET /index.h"),
// and a page could pad a control request's URL so that its headers never
// arrive in what is read. Receives on until the head is complete, the limit is
// reached, the peer stops sending or the receive time-out has passed since
// the first receive. A head that arrives in one segment, as nearly every one
// does, costs no further call. Looks at the raw bytes: a NUL inside the head
// ends the request text, not the head.
HeadState receive_rest_of_head(int socket, Received& in) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kReceiveTimeoutSeconds);
    while (!head_is_complete(in.bytes)) {
        if (in.bytes.size() >= kRequestLimit) return HeadState::too_long;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return HeadState::cut_short;
        pollfd p = {socket, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !receive_once(socket, in)) return HeadState::cut_short;
    }
    return HeadState::complete;
}

bool is_control_path(const std::string& path) {
    return path == "/api/start" || path == "/api/stop" || path == "/api/restart";
}

}  // namespace

// Socket options are best effort, allowed to fail: a client that sends
// nothing is dropped after the receive time-out, one that stops reading after
// the send time-out.
void set_connection_timeouts(int socket) {
    timeval rcv = {kReceiveTimeoutSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv));
    timeval snd = {kSendTimeoutSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd));
}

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
    req.if_none_match = header_value(text, "If-None-Match");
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
    if (path == "/api/uploads") return uploads_response(app, req.if_none_match);
    if (path == "/api/radiosondes") return {200, "application/json", radiosondes_json(app)};
    if (path == "/api/sonde") return sonde_response(app, req.query, req.if_none_match);
    if (path == "/api/overview") return overview_response(app, req.query, req.if_none_match);
    if (path == "/api/coverage") return coverage_response(app, req.if_none_match);
    if (path == "/api/sonde.gpx") return sonde_gpx_response(app, req.query);
    if (path == "/api/sonde.kml") return sonde_kml_response(app, req.query);
    if (path == "/api/sonde.log") return sonde_log_response(app, req.query);
    if (is_control_path(path)) {
        if (req.method != "POST") return {405, "text/plain", "POST required\n"};
        return control_response(app, path.substr(5));
    }
    return {404, "text/plain", "not found\n"};
}

namespace {

// The router, with control requests refused before the script runs when they
// come from a page of another site or, on a station with a control key,
// without that key; on a station without one, when their Host is a name the
// owner has not listed. The cross-site check goes first as it needs nothing
// but the request, and a foreign page learns nothing of the key.
Response answer(const App& app, const Request& req, const std::string& text) {
    if (req.method == "POST" && is_control_path(req.path)) {
        if (const auto reason = cross_site_refusal(text)) return {403, "text/plain", *reason};
        const ControlKey key = read_control_key(app.base_dir + "/control.key");
        if (key.state == ControlKey::State::absent) {
            if (auto reason = host_refusal(text, app.base_dir + "/allowed_hosts"))
                return {403, "text/plain", std::move(*reason)};
        } else if (auto refusal = control_key_refusal(key, text)) {
            return std::move(*refusal);
        }
    }
    return route_request(app, req);
}

}  // namespace

void handle_client(int socket, const App& app, void (*before_end)()) {
    // An unexpected failure (memory, threads, ...) ends this request, never
    // the process: nothing has been sent yet, so the client gets a 500.
    try {
        Received in;
        if (receive_once(socket, in)) {
            Response r;
            try {
                const HeadState head = receive_rest_of_head(socket, in);
                const Request req = parse_request(in.text());
                if (head == HeadState::too_long)
                    r = {431, "text/plain", "request head longer than 8191 bytes\n"};
                else if (head == HeadState::cut_short && req.method == "POST" &&
                         is_control_path(req.path))
                    // Its headers could say where it comes from and who sends it:
                    // without them it is not run.
                    r = {400, "text/plain", "control request refused: its head did not end\n"};
                else
                    r = answer(app, req, in.text());
            } catch (...) {
                r = {500, "text/plain", "internal error\n"};
            }
            send_response(socket, r);
        }
    } catch (...) {
    }
    if (before_end != nullptr) before_end();
    // The answer's last part was held back (see send_response): the end of
    // the connection goes out with it, one packet fewer, and before
    // any reset that closing with unread bytes would send.
    shutdown(socket, SHUT_WR);
    close(socket);
}

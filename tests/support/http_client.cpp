/*
 * A small blocking HTTP client for tests that talks to a server on the loopback address over a
 * fresh connection for each exchange. A request is sent as raw bytes, everything is then read
 * until the server closes or the time runs out, and the text can be split into status, headers and
 * body. The end of the connection marks the end of the response; no length header is consulted.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

int connect_local(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// send may take fewer bytes than offered, so the loop goes on from the first unsent byte.
bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test program.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the server closes or the time-out passes, then closes fd.
std::string receive_until_closed(int fd, int timeout_ms) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    for (;;) {
        // The deadline is fixed once and each poll gets what is left of it: with 10000 ms, data
        // arriving after 4000 leaves the next wait at most 6000. A server that trickles bytes
        // cannot stretch the total.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

}  // namespace

std::string http_exchange(int port, const std::string& request, int timeout_ms) {
    const int fd = connect_local(port);
    if (fd < 0) return {};
    // The reading goes ahead even when sending failed, so an answer given before the whole request
    // was taken is still returned.
    send_all(fd, request);
    return receive_until_closed(fd, timeout_ms);
}

std::string http_exchange_in_two_parts(int port, const std::string& first, const std::string& rest,
                                       int pause_ms, int timeout_ms) {
    const int fd = connect_local(port);
    if (fd < 0) return {};
    if (send_all(fd, first)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        send_all(fd, rest);
    }
    return receive_until_closed(fd, timeout_ms);
}

HttpResponse parse_http_response(const std::string& raw) {
    HttpResponse r;
    r.raw = raw;
    const auto end = raw.find("\r\n\r\n");
    // Without a blank line only raw is filled in: complete stays false and status 0.
    if (end == std::string::npos) return r;
    r.complete = true;
    r.head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    size_t pos = r.head.find("\r\n");
    r.status_line = r.head.substr(0, pos);
    // "HTTP/1.1 " is 9 characters long, so the code starts at offset 9 and atoi stops at the blank
    // after it: "HTTP/1.1 200 OK" gives 200.
    if (r.status_line.size() > 12) r.status = std::atoi(r.status_line.c_str() + 9);
    while (pos != std::string::npos) {
        const size_t start = pos + 2;
        pos = r.head.find("\r\n", start);
        const std::string line =
            r.head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        const auto colon = line.find(": ");
        // A line without ": " is skipped, and a repeated name keeps its last value.
        if (colon != std::string::npos) r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return r;
}

HttpResponse http_request(int port, const std::string& method, const std::string& target,
                          const std::string& extra_headers) {
    // Each extra header must bring its own "\r\n", because the one added at the end forms the
    // blank line that closes the head.
    return parse_http_response(http_exchange(
        port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n"));
}

#pragma once
#include <map>
#include <string>

struct HttpResponse {
    bool complete = false;  // a status line and a head ending in a blank line arrived
    int status = 0;
    std::string status_line;
    std::map<std::string, std::string> headers;  // names as sent
    std::string head;                            // everything before the blank line
    std::string body;
    std::string raw;
};

// Sends raw bytes to 127.0.0.1:port and reads until the server closes (or the
// time-out passes). Returns everything received.
std::string http_exchange(int port, const std::string& request, int timeout_ms = 10000);

// The same with the request sent in two pieces, `pause_ms` apart, as a client
// whose head arrives in two segments.
std::string http_exchange_in_two_parts(int port, const std::string& first, const std::string& rest,
                                       int pause_ms = 300, int timeout_ms = 10000);

HttpResponse parse_http_response(const std::string& raw);

HttpResponse http_request(int port, const std::string& method, const std::string& target,
                          const std::string& extra_headers = "");

// Connects to 127.0.0.1:port and returns the socket, or -1.
int connect_local(int port);

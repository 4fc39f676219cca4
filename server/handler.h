#pragma once
// One connection of orva-web: one request, one response, then close.
#include <optional>
#include <string>

#include "app.h"
#include "http/http.h"

struct Request {
    std::string method;
    std::string target;
    std::string version;                       // read, never used
    std::string path;                          // target before the first "?"
    std::string query;                         // target after the first "?", not decoded
    std::optional<std::string> if_none_match;  // the header's value, for the tagged answers
};

// Splits the request text (up to its first NUL) into its first three
// white-space separated words and the target into path and query; takes
// If-None-Match from the head.
Request parse_request(const std::string& text);

// Routes one parsed request to the response it gets.
Response route_request(const App& app, const Request& req);

// The receive (10 s) and send (30 s) time-outs of a connection. Set on the
// listening socket, they are inherited by every socket it accepts, which
// saves two system calls per connection.
void set_connection_timeouts(int socket);

// Owns the socket: receives one request's head (at most 8191 bytes, until
// the blank line that ends it, the peer stops sending or the receive time-out
// passes), answers it and closes the socket on every path. A head that does
// not end within 8191 bytes gets 431; a control request whose head did not
// end is refused with 400. Neither runs anything. The socket's time-outs are those it was
// accepted with (set_connection_timeouts). `before_end`, when given, is called
// once the answer is written and before the client can see the connection end.
void handle_client(int socket, const App& app, void (*before_end)() = nullptr);

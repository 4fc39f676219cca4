#pragma once
// One connection of orva-web: one request, one response, then close.
#include <string>

#include "app.h"

struct Request {
    std::string method;
    std::string target;
    std::string version;  // read, never used
    std::string path;     // target before the first "?"
    std::string query;    // target after the first "?", not decoded
};

// Splits the request text (up to its first NUL) into its first three
// white-space separated words and the target into path and query.
Request parse_request(const std::string& text);

#include "http.h"

// Routes one parsed request to the response it gets.
Response route_request(const App& app, const Request& req);

// Owns the socket: receives one request (at most 8191 bytes, 10 s time-out),
// answers it and closes the socket on every path.
void handle_client(int socket, const App& app);

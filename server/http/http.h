#pragma once
// The response format of orva-web and the files it reads: every answer of the
// program goes through send_response, so its head is the one response format.
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "app.h"

struct Response {
    int status = 200;
    std::string content_type;  // without charset; send_response adds it
    std::string body;
};

// "200 OK", "404 Not Found", "405 Method Not Allowed"; every other status
// gets "Error".
const char* reason_phrase(int status);

// The full response text: status line, fixed head, body.
std::string format_response(int status, const std::string& content_type, const std::string& body,
                            std::time_t now);

// Sends one whole response; does not close the socket. A peer that went away
// just misses it (no SIGPIPE); nothing is reported. A last part smaller than a
// packet is held back until the socket is shut down or closed, which the
// caller does at once.
void send_response(int socket, int status, const std::string& content_type,
                   const std::string& body);

// A station file, or its last max_bytes bytes; the empty text when it cannot
// be opened.
std::string read_file(const std::string& path, std::uint64_t max_bytes);

// The content type for a web file, by the end of its name (case-sensitive).
const char* content_type_for(const std::string& file_name);

// The answer for a GET of a web page, or nothing when the path is refused or
// names no regular file (the caller then answers 404).
std::optional<Response> static_file_response(const App& app, const std::string& path);

// Sends static_file_response; true when a response was sent.
bool send_static_file(int socket, const App& app, const std::string& path);

// "a=1&b&=2" -> {"": "2", "a": "1", "b": ""}; later keys win, nothing decoded.
std::map<std::string, std::string> parse_query(const std::string& query);

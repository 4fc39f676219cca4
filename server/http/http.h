#pragma once
// The response format of orva-web and the files it reads: every answer of the
// program goes through send_response, so its head is the one response format.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app.h"

class AnswerSender;

// A body too large to hold in memory for as long as a client takes to read it:
// sent piece by piece once the head is out.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // What the head announces; never more is sent.
    virtual std::uint64_t length() const = 0;
    // Sends the body; false when the connection is to end at once (the client
    // failed, the time is up, or the body could not be sent as announced).
    virtual bool send_body(AnswerSender& out) = 0;
};

struct Response {
    Response() = default;
    Response(int s, std::string type, std::string text)
        : status(s), content_type(std::move(type)), body(std::move(text)) {}

    int status = 200;
    std::string content_type;  // without charset; send_response adds it
    std::string body;
    std::string etag;  // sent as ETag when set; only answers beyond the fixed set carry one
    std::shared_ptr<BodySource> source;  // when set, the body instead of `body`
};

// The first `length` bytes of an open file, sent from the file without passing
// through the server's memory. A file whose size changes meanwhile ends the
// connection rather than sending a mix of old and new bytes; a log that is
// only ever appended to (`appended_to`) ends it only when it shrinks, as what
// is added after the announced length is not sent.
class FileBody : public BodySource {
  public:
    FileBody(int fd, std::uint64_t length, bool appended_to);  // owns fd
    ~FileBody() override;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    std::uint64_t length() const override { return length_; }
    bool send_body(AnswerSender& out) override;

  private:
    bool size_is_as_announced() const;
    int fd_;
    std::uint64_t length_;
    bool appended_to_;
};

// "200 OK", "304 Not Modified", "404 Not Found", "405 Method Not Allowed";
// every other status gets "Error".
const char* reason_phrase(int status);

// The status line and the fixed head, ending in the blank line. With an
// `etag`, an ETag line after Content-Length. A 304 has no body: its head
// leaves out Content-Type and Content-Length, which would describe the
// answer the client already holds.
std::string format_head(int status, const std::string& content_type, std::uint64_t body_length,
                        std::time_t now, const std::string& etag = {});

// The full response text: status line, fixed head, body.
std::string format_response(int status, const std::string& content_type, const std::string& body,
                            std::time_t now);

// Sends one whole response; does not close the socket. A peer that went away
// just misses it (no SIGPIPE); nothing is reported. A last part smaller than a
// packet is held back until the socket is shut down or closed, which the
// caller does at once.
void send_response(int socket, int status, const std::string& content_type,
                   const std::string& body);

// The same for any response, its body in memory or from a source. The whole
// answer has a deadline (see AnswerSender); a body that cannot be sent as
// announced is cut off, and the caller closes the connection.
void send_response(int socket, const Response& r);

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

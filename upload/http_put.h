#pragma once
// One HTTP PUT of a JSON body, gzip'd or plain, through libcurl (TLS, proxies
// from the usual environment settings, time-outs, up to 3 redirects to http or
// https addresses).
#include <atomic>
#include <cstdint>
#include <string>

namespace upload {

struct HttpAnswer {
    long status = 0;            // 0 when no answer came (time-out, refused, reset)
    std::string body;           // the first 256 KiB of the answer
    std::string error;          // libcurl's text when status is 0
    double retry_after_s = -1;  // the answer's Retry-After in seconds, -1: none
};

// Whether the tracker may take the request later unchanged: no answer, a
// redirect not followed, 408, 429 and server errors.
bool is_temporary(const HttpAnswer& answer);

// The gzip form of `data`.
std::string gzip(const std::string& data);

enum class Body { gzip, plain };

// PUTs `json` to `url` with the headers the tracker expects. Gives up after
// `timeout_s` seconds, or soon after `abort` becomes true.
HttpAnswer http_put_json(const std::string& url, const std::string& json, Body form,
                         const std::string& user_agent, long timeout_s,
                         const std::atomic<bool>& abort);

// A Retry-After value, seconds or an HTTP date, as seconds from `now`; -1
// when it does not read.
double retry_after_seconds(const std::string& value, std::int64_t now);

// Once per process, before any thread uses libcurl.
void http_global_init();

}  // namespace upload

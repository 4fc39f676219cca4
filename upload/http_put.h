#pragma once
// One HTTP PUT of a gzip'd JSON body, through libcurl (TLS, proxies from the
// usual environment settings, time-outs).
#include <atomic>
#include <string>

namespace upload {

struct HttpAnswer {
    long status = 0;    // 0 when no answer came (time-out, refused, reset)
    std::string body;   // the first 4 KiB of the answer
    std::string error;  // libcurl's text when status is 0
};

// The gzip form of `data`.
std::string gzip(const std::string& data);

// PUTs `json` gzip'd to `url` with the headers the tracker expects. Gives up
// after `timeout_s` seconds, or soon after `abort` becomes true.
HttpAnswer http_put_json(const std::string& url, const std::string& json,
                         const std::string& user_agent, long timeout_s,
                         const std::atomic<bool>& abort);

// Once per process, before any thread uses libcurl.
void http_global_init();

}  // namespace upload

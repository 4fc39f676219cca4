#include "upload/http_put.h"

#include <curl/curl.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace upload {
namespace {

// Enough for the tracker's list of the frames it dropped from a full batch.
constexpr std::size_t kAnswerBytes = 256 * 1024;

size_t keep_answer(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    std::size_t n = size * count;
    if (body->size() < kAnswerBytes) body->append(data, std::min(n, kAnswerBytes - body->size()));
    return n;
}

bool header_is(const char* line, std::size_t n, const char* name) {
    std::size_t len = std::strlen(name);
    if (n <= len || line[len] != ':') return false;
    for (std::size_t i = 0; i < len; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    }
    return true;
}

// Retry-After of the last answer: a redirect's own headers come first.
size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<HttpAnswer*>(user);
    std::size_t n = size * count;
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) answer->retry_after_s = -1;
    if (header_is(data, n, "retry-after")) {
        std::string value(data + 12, n - 12);
        std::size_t a = value.find_first_not_of(" \t"), b = value.find_last_not_of(" \t\r\n");
        value = a == std::string::npos ? "" : value.substr(a, b - a + 1);
        answer->retry_after_s = retry_after_seconds(value, std::time(nullptr));
    }
    return n;
}

int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

bool is_temporary(const HttpAnswer& answer) {
    long s = answer.status;
    return s == 0 || (s >= 300 && s < 400) || s == 408 || s == 429 || s >= 500;
}

double retry_after_seconds(const std::string& value, std::int64_t now) {
    if (value.empty() || value.size() > 64) return -1;
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        return value.size() > 9 ? 1e9 : std::stod(value);
    }
    time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return -1;
    return when > now ? static_cast<double>(when - now) : 0;
}

void http_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string gzip(const std::string& data) {
    z_stream zs{};
    // 15 window bits + 16: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

HttpAnswer http_put_json(const std::string& url, const std::string& json, Body form,
                         const std::string& user_agent, long timeout_s,
                         const std::atomic<bool>& abort) {
    HttpAnswer answer;
    std::string body = form == Body::gzip ? gzip(json) : json;
    CURL* curl = curl_easy_init();
    if (!curl) {
        answer.error = "libcurl could not start";
        return answer;
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    if (form == Body::gzip) headers = curl_slist_append(headers, "Content-Encoding: gzip");
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_s);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for name look-ups
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_answer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_abort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An http address that moved to https, say: followed with the same PUT and
    // body, to http or https only and at most 3 times.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
        answer.error = error[0] ? error : curl_easy_strerror(rc);
        answer.body.clear();
        answer.retry_after_s = -1;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

}  // namespace upload

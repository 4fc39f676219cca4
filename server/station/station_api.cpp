#include "station/station_api.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "http/conditional.h"
#include "station/answer_tag.h"
#include "station/channels.h"
#include "station/control.h"
#include "station/file_times.h"
#include "station/json_text.h"

namespace {

constexpr std::uint64_t kPidBytes = 64;
constexpr std::uint64_t kChannelLogBytes = 524288;  // 512 KiB
constexpr std::uint64_t kLogTailBytes = 1048576;    // 1 MiB
constexpr std::uint64_t kConfigBytes = 262144;      // 256 KiB
constexpr std::uint64_t kOffsetsBytes = 262144;     // 256 KiB
constexpr std::uint64_t kSpectrumBytes = 2097152;   // 2 MiB
constexpr std::uint64_t kPeaksBytes = 524288;       // 512 KiB
constexpr std::uint64_t kUploadsBytes = 262144;     // 256 KiB

constexpr long kDefaultLogLines = 300;
constexpr long kMaxLogLines = 2000;

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string scan_spectrum_path(const App& app) {
    return app.base_dir + "/data/scan_spectrum.json";
}

std::string control_command(const App& app, const std::string& action) {
    return shell_quote(app.script_path) + " " + action;
}

bool is_space_byte(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The "lines" value read as strtol does in base 10 (white space, one sign,
// digits up to the first other byte; none read as 0) and bounded to 1..2000
// however long the number is.
long log_line_count(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && is_space_byte(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = std::min(value * 10 + (text[pos] - '0'), kMaxLogLines + 1);
    if (negative) value = -value;
    return std::clamp(value, 1L, kMaxLogLines);
}

// Everything after the (n+1)-th line feed from the end, or the whole text:
// the last n lines, plus an unfinished last line.
std::string last_lines(const std::string& text, long n) {
    long feeds = 0;
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == '\n' && ++feeds > n) return text.substr(i + 1);
    }
    return text;
}

}  // namespace

Response status_response(const App& app) {
    // The script runs first; the pid file and the log are read once it ended.
    int code = -1;
    const std::string raw = run_cmd(control_command(app, "status"), &code);

    const std::string pid_path = app.base_dir + "/pidfiles/orva.pid";
    std::string pid = is_regular_file(pid_path) ? read_file(pid_path, kPidBytes) : std::string();
    pid.erase(std::remove(pid.begin(), pid.end(), '\n'), pid.end());

    const std::string channels =
        active_channels_from_log(read_file(app.log_path, kChannelLogBytes));

    std::string body = "{\"running\":";
    body += code == 0 ? "true" : "false";
    body += ",\"pid\":\"" + json_escape(pid);
    body += "\",\"base_dir\":\"" + json_escape(app.base_dir);
    body += "\",\"web_dir\":\"" + json_escape(app.web_dir);
    body += "\",\"raw\":\"" + json_escape(raw);
    body += "\",\"channels\":" + channels;
    body += '}';
    return {200, "application/json", body};
}

Response control_response(const App& app, const std::string& action) {
    int code = -1;
    std::string out = run_cmd(control_command(app, action), &code);
    return {code == 0 ? 200 : 500, "text/plain", std::move(out)};
}

Response log_response(const App& app, const std::string& query) {
    const auto params = parse_query(query);
    const auto lines = params.find("lines");
    const long n = lines == params.end() ? kDefaultLogLines : log_line_count(lines->second);
    return {200, "text/plain", last_lines(read_file(app.log_path, kLogTailBytes), n)};
}

Response config_response(const App& app) {
    return {200, "text/plain", read_file(app.config_path, kConfigBytes)};
}

Response offsets_response(const App& app) {
    std::string text = read_file(app.offsets_path, kOffsetsBytes);
    if (text.empty() && !is_regular_file(app.offsets_path))
        text = "offset_cache.txt not found yet\n";
    return {200, "text/plain", std::move(text)};
}

Response spectrum_response(const App& app) {
    std::string text = read_file(app.spectrum_path, kSpectrumBytes);
    // An existing but empty live spectrum is not replaced by the scan.
    if (text.empty() && !is_regular_file(app.spectrum_path))
        text = read_file(scan_spectrum_path(app), kSpectrumBytes);
    if (text.empty()) text = "{\"error\":\"spectrum_live.json not found yet\",\"points\":[]}";
    return {200, "application/json", std::move(text)};
}

Response peaks_response(const App& app) {
    // Empty for whatever reason: the last scan's spectrum stands in.
    std::string text = read_file(app.peaks_path, kPeaksBytes);
    if (text.empty()) text = read_file(scan_spectrum_path(app), kPeaksBytes);
    if (text.empty()) text = "{\"error\":\"scan_peaks.json not found yet\",\"peaks\":[]}";
    return {200, "application/json", std::move(text)};
}

Response uploads_response(const App& app, const std::optional<std::string>& if_none_match) {
    // Written by the receiver whole (a new file renamed over the old); none
    // before its first start with an upload on.
    const std::string path = app.base_dir + "/data/uploads.json";
    AnswerTag tag("uploads", read_moment());
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        tag.add_file(st);
    else
        tag.add_missing();
    const auto etag = tag.tag();
    if (auto unchanged = not_modified(if_none_match, etag)) return std::move(*unchanged);
    std::string text = read_file(path, kUploadsBytes);
    if (text.empty()) text = "{\"targets\":[],\"message\":\"data/uploads.json not found yet\"}";
    return tagged({200, "application/json", std::move(text)}, etag);
}

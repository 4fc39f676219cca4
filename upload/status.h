#pragma once
// What the owner sees of the uploads: data/uploads.json, one entry per target.
#include <cstdint>
#include <string>
#include <vector>

namespace upload {

struct TargetStatus {
    std::string name;  // "tracker", "aprs"
    bool enabled = false;
    // "ok", "retrying", "refused", "off"; "disk full" or "error" when the
    // spool takes no frames
    std::string state = "off";
    std::uint64_t queued = 0;  // frames (tracker) or sondes (APRS) waiting
    std::uint64_t sent = 0;
    std::uint64_t refused = 0;  // frames the tracker would not take
    std::uint64_t skipped = 0;  // frames of a type the tracker does not know
    std::int64_t last_ok = 0;   // Unix seconds, 0: never
    std::string last_error;     // the server's text, cut to 200 bytes
    std::int64_t last_error_time = 0;
    bool has_connected = false;  // APRS-IS only: whether logged in now
    bool connected = false;
};

// {"targets":[{...},...]}: times as Unix seconds or null, texts escaped.
std::string uploads_json(const std::vector<TargetStatus>& targets);

// A server's text fit for the status: cut to 200 bytes, control bytes and
// bytes outside ASCII as spaces.
std::string error_text(const std::string& text);

// Writes `text` to `path` through a temporary file and a rename, so a reader
// sees the old file or the new one whole. False on failure.
bool replace_file(const std::string& path, const std::string& text);

}  // namespace upload

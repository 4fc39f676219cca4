#include "receiver/pending_frames.h"

#include <cstdio>

namespace {

constexpr const char kNullSerial[] = "\"serial\":null";

// The serial as a JSON string: what a decoder prints is untrusted.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

bool PendingFrames::keep(const std::string& line, std::int64_t now) {
    if (line.find(kNullSerial) == std::string::npos) return false;
    if (line.find("\"type\":\"DFM\"") == std::string::npos) return false;
    drop_old(now);
    if (lines_.size() == kMostLines) lines_.pop_front();
    lines_.push_back({now, line});
    return true;
}

std::vector<std::string> PendingFrames::release(const std::string& serial, std::int64_t now) {
    drop_old(now);
    std::vector<std::string> out;
    const std::string named = "\"serial\":" + json_string(serial);
    for (auto& line : lines_) {
        std::string text = std::move(line.text);
        text.replace(text.find(kNullSerial), sizeof kNullSerial - 1, named);
        out.push_back(std::move(text));
    }
    lines_.clear();
    return out;
}

void PendingFrames::drop_old(std::int64_t now) {
    while (!lines_.empty() && now - lines_.front().received > kKeepSeconds) lines_.pop_front();
}

#include "station/channels.h"

#include <algorithm>
#include <vector>

#include "station/json_text.h"

namespace {

constexpr std::string_view kStartMarker = "starting decoder channel ";
constexpr std::string_view kStopMarker = "stopping decoder channel ";

// The name after the first occurrence of `marker` in the line, if any.
bool channel_after(std::string_view line, std::string_view marker, std::string_view& name) {
    const size_t at = line.find(marker);
    if (at == std::string_view::npos) return false;
    name = line.substr(at + marker.size());
    name = name.substr(0, name.find(' '));
    return true;
}

}  // namespace

std::string active_channels_from_log(std::string_view log_text) {
    std::vector<std::string_view> active;
    const auto remove = [&active](std::string_view name) {
        active.erase(std::remove(active.begin(), active.end(), name), active.end());
    };

    size_t pos = 0;
    while (pos < log_text.size()) {
        size_t end = log_text.find('\n', pos);
        if (end == std::string_view::npos) end = log_text.size();
        const std::string_view line = log_text.substr(pos, end - pos);
        pos = end + 1;

        std::string_view name;
        if (channel_after(line, kStartMarker, name)) {
            remove(name);
            active.push_back(name);
        }
        if (channel_after(line, kStopMarker, name)) remove(name);
    }

    std::string out = "[";
    for (size_t i = 0; i < active.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += json_escape(active[i]);
        out += '"';
    }
    out += ']';
    return out;
}

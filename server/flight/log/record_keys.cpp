#include "record_keys.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The key whose name is `name`, or count. A key holds no double quote, so
// "key" occurs in a line exactly where two neighbouring quotes enclose it.
PositionKey key_named(std::string_view name) {
    switch (name.size()) {
        case 3:
            if (name == "lat") return PositionKey::lat;
            if (name == "lon") return PositionKey::lon;
            if (name == "lng") return PositionKey::lng;
            if (name == "alt") return PositionKey::alt;
            break;
        case 4:
            if (name == "time") return PositionKey::time;
            break;
        case 8:
            if (name == "latitude") return PositionKey::latitude;
            if (name == "altitude") return PositionKey::altitude;
            if (name == "datetime") return PositionKey::datetime;
            break;
        case 9:
            if (name == "longitude") return PositionKey::longitude;
            break;
    }
    return PositionKey::count;
}

}  // namespace

RecordKeys::RecordKeys(std::string_view line) : line_(line), open_(line.find('"')) {
    for (std::size_t& a : at_) a = kNone;
}

bool RecordKeys::scan_to_next_key() {
    const char* const p = line_.data();
    const std::size_t n = line_.size();
    // Quotes are close together in a record: a plain loop beats a call per quote.
    while (open_ != kNone) {
        std::size_t close = open_ + 1;
        while (close < n && p[close] != '"') ++close;
        if (close >= n) {
            open_ = kNone;
            break;
        }
        const std::size_t open = open_;
        open_ = close;
        const PositionKey k = key_named({p + open + 1, close - open - 1});
        if (k != PositionKey::count && at_[static_cast<std::size_t>(k)] == kNone) {
            at_[static_cast<std::size_t>(k)] = open;
            return true;
        }
    }
    return false;
}

std::string_view RecordKeys::from(PositionKey key) {
    std::size_t& at = at_[static_cast<std::size_t>(key)];
    while (at == kNone && scan_to_next_key()) {
    }
    return at == kNone ? std::string_view() : line_.substr(at);
}

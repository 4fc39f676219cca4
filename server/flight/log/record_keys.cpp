#include "record_keys.h"

#include <cstdint>
#include <cstring>

#include "byte_words.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The double quotes among the eight bytes at `p`.
std::uint64_t quote_bits(const char* p) {
    return byte_words::equal_to(byte_words::load(p), '"');
}

// Whether `rest` starts with the `n` bytes of `text` (a name and its closing
// quote; the constant length lets the compiler compare in a load or two).
template <std::size_t n>
bool starts_with(std::string_view rest, const char (&text)[n]) {
    return rest.size() >= n - 1 && std::memcmp(rest.data(), text, n - 1) == 0;
}

// The key whose name and closing quote start `rest` (the bytes after a
// quote), or count. Nearly every quote of a record is followed by a byte
// that starts no key, and goes no further than that byte.
PositionKey key_at(std::string_view rest) {
    if (rest.empty()) return PositionKey::count;
    switch (rest[0]) {
        case 'l':
            if (starts_with(rest, "lat\"")) return PositionKey::lat;
            if (starts_with(rest, "lon\"")) return PositionKey::lon;
            if (starts_with(rest, "lng\"")) return PositionKey::lng;
            if (starts_with(rest, "latitude\"")) return PositionKey::latitude;
            if (starts_with(rest, "longitude\"")) return PositionKey::longitude;
            break;
        case 'a':
            if (starts_with(rest, "alt\"")) return PositionKey::alt;
            if (starts_with(rest, "altitude\"")) return PositionKey::altitude;
            break;
        case 'd':
            if (starts_with(rest, "datetime\"")) return PositionKey::datetime;
            break;
        case 't':
            if (starts_with(rest, "time\"")) return PositionKey::time;
            break;
    }
    return PositionKey::count;
}

std::size_t name_bytes(PositionKey key) {
    switch (key) {
        case PositionKey::lat:
        case PositionKey::lon:
        case PositionKey::lng:
        case PositionKey::alt:
            return 3;
        case PositionKey::time:
            return 4;
        case PositionKey::latitude:
        case PositionKey::altitude:
        case PositionKey::datetime:
            return 8;
        case PositionKey::longitude:
            return 9;
        case PositionKey::count:
            break;
    }
    return 0;
}

}  // namespace

RecordKeys::RecordKeys(std::string_view line) : line_(line) {
    for (std::size_t& e : end_) e = kNone;
}

// "key" occurs where a quote is followed by the key's name and a quote: every
// quote is tried as the start of each key, as a search for each would. The
// quotes are found eight bytes at a time: the bytes between them are many
// more than the quotes.
bool RecordKeys::scan_to_next_key() {
    const char* const p = line_.data();
    const std::size_t n = line_.size();
    std::size_t word = next_;
    for (; word < n; word += 8) {
        std::uint64_t quotes;
        if (n - word >= 8) {
            quotes = quote_bits(p + word);
        } else {
            char tail[8] = {};  // zero bytes, not quotes
            std::memcpy(tail, p + word, n - word);
            quotes = quote_bits(tail);
        }
        for (; quotes != 0; quotes &= quotes - 1) {
            const std::size_t i = word + byte_words::first(quotes);
            const PositionKey k = key_at(line_.substr(i + 1));
            if (k == PositionKey::count || end_[static_cast<std::size_t>(k)] != kNone) continue;
            // The key's closing quote may open the next key: go on from there.
            const std::size_t close = i + 1 + name_bytes(k);
            end_[static_cast<std::size_t>(k)] = close + 1;
            next_ = close;
            return true;
        }
    }
    next_ = n;
    return false;
}

std::size_t RecordKeys::end_of(PositionKey key) {
    std::size_t& end = end_[static_cast<std::size_t>(key)];
    while (end == kNone && scan_to_next_key()) {
    }
    return end;
}

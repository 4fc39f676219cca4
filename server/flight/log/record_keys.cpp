#include "record_keys.h"

#include <cstdint>
#include <cstring>

#include "byte_words.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The high bit of every byte of `w` from 'a' to 't', the letters every key
// starts with.
std::uint64_t a_to_t(std::uint64_t w) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t low = w & kLow7;
    const std::uint64_t from_a = low + 0x1F1F1F1F1F1F1F1Full;   // 'a' + 0x1F = 0x80
    const std::uint64_t after_t = low + 0x0B0B0B0B0B0B0B0Bull;  // 'u' + 0x0B = 0x80
    return from_a & ~after_t & ~w & kHigh;
}

// The quotes among the eight bytes at `p` that a letter from 'a' to 't'
// follows (`p` has nine bytes): only those may open a key, and most quotes
// of a record close a name or open a value.
std::uint64_t key_quotes(const char* p) {
    return byte_words::equal_to(byte_words::load(p), '"') & a_to_t(byte_words::load(p + 1));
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
        if (n - word >= 9) {
            quotes = key_quotes(p + word);
        } else {
            char tail[9] = {};  // zero bytes: neither quotes nor letters
            std::memcpy(tail, p + word, n - word);
            quotes = key_quotes(tail);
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

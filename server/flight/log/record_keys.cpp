#include "flight/log/record_keys.h"

#include <cstdint>
#include <cstring>

#include "station/byte_words.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The quotes among the sixteen bytes at `p` (`p` has seventeen) that 'l',
// 'a', 'd' or 't' follows, the letters the keys start with: only those may
// open a key, and most quotes of a record close a name, open a value or
// open another key. Each such quote is the high bit of its byte in
// `flags`, the first eight bytes in flags[0].
void key_quotes(const char* p, std::uint64_t (&flags)[2]) {
    using byte_words::load16;
    const byte_words::Bytes16 here = load16(p);
    const byte_words::Bytes16 next = load16(p + 1);
    byte_words::high_bits(
        (here == '"') & ((next == 'l') | (next == 'a') | (next == 'd') | (next == 't')), flags);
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
// quotes are found sixteen bytes at a time: the bytes between them are many
// more than the quotes.
bool RecordKeys::scan_to_next_key() {
    const char* const p = line_.data();
    const std::size_t n = line_.size();
    for (std::size_t block = next_; block < n; block += 16) {
        std::uint64_t flags[2];
        if (n - block >= 17) {
            key_quotes(p + block, flags);
        } else {
            char tail[17] = {};  // zero bytes: neither quotes nor letters
            std::memcpy(tail, p + block, n - block);
            key_quotes(tail, flags);
        }
        if ((flags[0] | flags[1]) == 0) continue;
        for (std::size_t half = 0; half < 2; ++half) {
            for (std::uint64_t quotes = flags[half]; quotes != 0; quotes &= quotes - 1) {
                if (take_key_at(block + 8 * half + byte_words::first(quotes))) return true;
            }
        }
    }
    next_ = n;
    return false;
}

bool RecordKeys::take_key_at(std::size_t quote) {
    const PositionKey k = key_at(line_.substr(quote + 1));
    if (k == PositionKey::count || end_[static_cast<std::size_t>(k)] != kNone) return false;
    // The key's closing quote may open the next key: go on from there.
    const std::size_t close = quote + 1 + name_bytes(k);
    end_[static_cast<std::size_t>(k)] = close + 1;
    ++found_;
    next_ = close;
    return true;
}

void RecordKeys::took_text_to(std::size_t open, std::size_t close) {
    if (key_at(line_.substr(open + 1)) != PositionKey::count) return;
    took_value_to(close + 1);
}

std::size_t RecordKeys::scan_for(PositionKey key) {
    const std::size_t& end = end_[static_cast<std::size_t>(key)];
    while (end == kNone && scan_to_next_key()) {
    }
    return end;
}

#pragma once
// Eight bytes of a line tested at once: the line readers look for a few
// bytes among many, and a test per word is cheaper than one per byte. The
// bytes of a word are numbered from its first byte in memory, whatever the
// machine's byte order.
#include <cstdint>
#include <cstring>

namespace byte_words {

// The eight bytes at `p`, the first in the lowest bits.
inline std::uint64_t load(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// The high bit of every byte of `w` equal to `c`, and no other bit: adding
// 0x7F to the low seven bits of a byte reaches its high bit unless they are
// all zero, and carries no further.
inline std::uint64_t equal_to(std::uint64_t w, unsigned char c) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t x = w ^ (0x0101010101010101ull * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The index (0 to 7) of the first byte flagged in a nonzero result of the above.
inline unsigned first(std::uint64_t flags) {
    return static_cast<unsigned>(__builtin_ctzll(flags)) / 8;
}

}  // namespace byte_words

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

// How many of the eight bytes of `w` are digits before the first that is
// not (8: all). A byte is a digit when its high half is 3 and adding 6 keeps
// it so; a carry out of a byte can only disturb the bytes after the first
// non-digit.
inline unsigned leading_digits(std::uint64_t w) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
    constexpr std::uint64_t kThrees = 0x3030303030303030ull;
    const std::uint64_t others =
        ((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ull) & kHigh) ^ kThrees);
    return others == 0 ? 8 : first(others);
}

// The value of the first `n` (1 to 8) digits of `w`: shifted up, the bytes
// below them are zeros, read as leading zeros; then pairs, fours and the
// eight digits are summed in three multiplications.
inline std::uint64_t value_of_digits(std::uint64_t w, unsigned n) {
    w = (w & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - n));
    w = (w * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return ((w & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// Sixteen bytes compared at once with the compiler's vector types: the
// same code becomes SSE2 on x86-64 and NEON on 64-bit ARM, so what the tests
// check is what a station runs.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bytes a comparison of sixteen found (all ones where it holds) as the
// high bit of each in two words of the form above: bytes 0 to 7 in
// flags[0], 8 to 15 in flags[1].
inline void high_bits(Bytes16 hits, std::uint64_t (&flags)[2]) {
    std::memcpy(flags, &hits, sizeof flags);
    for (std::uint64_t& f : flags) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        f = __builtin_bswap64(f);
#endif
        f &= 0x8080808080808080ull;
    }
}

}  // namespace byte_words

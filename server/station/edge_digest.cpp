// Two 64-bit SipHash-2-4 digests under two halves of one random key: a
// keyed hash made for short inputs and for keys an adversary does not know.
#include "station/edge_digest.h"

#include <chrono>
#include <random>

#include <unistd.h>

namespace {

struct Key {
    std::uint64_t k[4];
};

std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void take(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

std::uint64_t little_endian_word(const unsigned char* p, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return w;
}

}  // namespace

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) s.take(little_endian_word(p + i, 8));
    s.take(little_endian_word(p + i, n - i) | (static_cast<std::uint64_t>(n & 0xFF) << 56));
    s.v2 ^= 0xFF;
    for (int r = 0; r < 4; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

namespace {

// Drawn from the system's random source; best effort where it fails: the
// clock and the process then make a key no one outside can know in advance.
Key draw_key() {
    Key key{};
    try {
        std::random_device random;
        for (std::uint64_t& k : key.k)
            k = (static_cast<std::uint64_t>(random()) << 32) ^ static_cast<std::uint64_t>(random());
        return key;
    } catch (...) {
    }
    const auto now = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq seed{static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32),
                       static_cast<std::uint32_t>(getpid())};
    std::mt19937_64 mix(seed);
    for (std::uint64_t& k : key.k) k = mix();
    return key;
}

}  // namespace

EdgeDigest edge_digest(std::string_view bytes) {
    static const Key key = draw_key();
    return {siphash24(key.k[0], key.k[1], bytes), siphash24(key.k[2], key.k[3], bytes)};
}

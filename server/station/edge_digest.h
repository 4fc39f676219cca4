#pragma once
// What the log memories keep of the bytes at a log's edges: a keyed 128-bit
// digest instead of the bytes themselves (1 KiB twice for each log of each
// memory). Equal bytes give equal digests; different bytes give different
// ones but with a chance of 2^-128. The key is drawn once per process from
// the system's random source, so bytes a sonde transmits cannot be chosen
// to collide.
#include <cstdint>
#include <string_view>

struct EdgeDigest {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    bool operator==(const EdgeDigest& o) const { return high == o.high && low == o.low; }
    bool operator!=(const EdgeDigest& o) const { return !(*this == o); }
};

EdgeDigest edge_digest(std::string_view bytes);

// SipHash-2-4 of `bytes` under the key (k0, k1), each the key's eight bytes
// read as a little-endian number: the digest's two halves.
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

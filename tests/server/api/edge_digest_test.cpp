// The digest the log memories keep of a log's edges instead of its bytes:
// the hash against its published test vectors, and the digest telling
// apart bytes that differ anywhere, in any byte value.
#include <gtest/gtest.h>

#include <string>

#include "station/edge_digest.h"

namespace {

// The key 00 01 .. 0f, as the reference vectors use it.
constexpr std::uint64_t kK0 = 0x0706050403020100ull;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ull;

std::string counting_bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
    return s;
}

TEST(EdgeDigest, SipHashReferenceVectors) {
    const struct {
        std::size_t length;
        std::uint64_t want;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
        {8, 0x93f5f5799a932462ull}, {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(siphash24(kK0, kK1, counting_bytes(c.length)), c.want);
    }
}

TEST(EdgeDigest, AnyChangedByteOrLengthChangesTheDigest) {
    const std::string kib = counting_bytes(1024);
    const EdgeDigest base = edge_digest(kib);
    EXPECT_EQ(edge_digest(std::string(kib)), base);
    for (std::size_t at : {0u, 7u, 8u, 511u, 1023u}) {
        for (const unsigned char to : {0x00, 0x7F, 0x80, 0xFF}) {
            std::string changed = kib;
            if (static_cast<unsigned char>(changed[at]) == to) continue;
            changed[at] = static_cast<char>(to);
            EXPECT_NE(edge_digest(changed), base) << at << " " << int(to);
        }
    }
    // A prefix, and the same bytes with a zero byte more, differ too.
    EXPECT_NE(edge_digest(kib.substr(0, 1023)), base);
    EXPECT_NE(edge_digest(kib + '\0'), base);
    EXPECT_NE(edge_digest(""), edge_digest(std::string(1, '\0')));
}

}  // namespace

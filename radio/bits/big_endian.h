#pragma once

#include <cstdint>

namespace radio {

// An unsigned number of `bytes` bytes (1 to 4), the first highest.
inline uint32_t be_unsigned(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// The same as a two's-complement number of 8 * bytes bits.
inline int32_t be_signed(const uint8_t* p, int bytes) {
    const uint32_t v = be_unsigned(p, bytes);
    const uint32_t sign = 1u << (8 * bytes - 1);
    return static_cast<int32_t>(static_cast<int64_t>(v ^ sign) - sign);
}

}  // namespace radio

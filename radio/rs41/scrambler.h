#pragma once

#include <cstddef>
#include <cstdint>

namespace radio::rs41 {

// XORs bytes [0, n) of a frame with the repeating 64-byte mask; the same call scrambles and
// descrambles. `first` is the frame offset of bytes[0].
void applyMask(uint8_t* bytes, size_t n, size_t first = 0);

}  // namespace radio::rs41

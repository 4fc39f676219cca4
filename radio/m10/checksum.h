#pragma once

#include <cstddef>
#include <cstdint>

namespace radio::meteomodem {

// The 16-bit check both kinds append to a frame, computed over every byte before it.
uint16_t frame_check(const uint8_t* bytes, size_t count);

}  // namespace radio::meteomodem

#pragma once

#include <cstddef>
#include <cstdint>

namespace radio::rs41 {

// CRC-16 with polynomial 0x1021 and start value 0xFFFF, no reflection: what each block carries
// after its data, low byte first.
uint16_t crc16(const uint8_t* data, size_t n);

}  // namespace radio::rs41

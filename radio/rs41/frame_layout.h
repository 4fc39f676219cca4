#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Where things lie in an RS41 frame. Every byte of a frame goes on the air least significant
// bit first and scrambled with the 64-byte mask, the header included.
namespace radio::rs41 {

constexpr double kBaud = 4800.0;
constexpr size_t kStandardLength = 320;
constexpr size_t kExtendedLength = 518;
constexpr size_t kHeaderLength = 8;
constexpr size_t kParityOffset = 8;  // two times 24 parity bytes
constexpr size_t kTypeOffset = 56;   // first byte the codewords protect
constexpr size_t kBlocksOffset = 57;
constexpr uint8_t kStandardType = 0x0F;
constexpr uint8_t kExtendedType = 0xF0;

// The header as it is sent (already scrambled).
constexpr std::array<uint8_t, kHeaderLength> kHeader = {0x10, 0xB6, 0xCA, 0x11,
                                                        0x22, 0x96, 0x12, 0xF8};

// Block identifiers.
constexpr uint8_t kStatusBlock = 0x79;
constexpr uint8_t kMeasurementBlock = 0x7A;
constexpr uint8_t kGpsPositionBlock = 0x7B;
constexpr uint8_t kGpsInfoBlock = 0x7C;
constexpr uint8_t kGpsRawBlock = 0x7D;
constexpr uint8_t kExtraDataBlock = 0x7E;
constexpr uint8_t kEmptyBlock = 0x76;
constexpr uint8_t kEncryptedBlock = 0x80;

}  // namespace radio::rs41

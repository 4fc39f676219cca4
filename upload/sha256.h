#pragma once
// SHA-256 of a byte string, for names that every station must compute alike
// (the receiver links no crypto library, and needs no more than this).
#include <array>
#include <cstdint>
#include <string>

namespace upload {

std::array<std::uint8_t, 32> sha256(const std::string& data);

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const std::string& data);

}  // namespace upload

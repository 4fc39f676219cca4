#include "radio/rs41/calibration.h"

#include <cmath>
#include <cstring>

namespace radio::rs41 {
namespace {

constexpr int kRefLow = 0x3D;      // float, ohms
constexpr int kRefHigh = 0x41;     // float, ohms
constexpr int kPolynomial = 0x4D;  // three floats: resistance to degrees
constexpr int kCorrection = 0x59;  // three floats: scale, offset, relative gain
constexpr int kModel = 0x218;      // text, up to 10 bytes
constexpr int kModelLength = 10;

}  // namespace

void Calibration::add(const std::string& serial, int piece, const uint8_t* bytes) {
    if (piece < 0 || piece >= kPieces) return;
    if (serial != serial_) {
        serial_ = serial;
        present_.reset();
    }
    std::memcpy(&bytes_[piece * kPieceLength], bytes, kPieceLength);
    present_.set(piece);
}

bool Calibration::has(int offset, int length) const {
    for (int piece = offset / kPieceLength; piece <= (offset + length - 1) / kPieceLength; ++piece)
        if (!present_.test(piece)) return false;
    return true;
}

float Calibration::floatAt(int offset) const {
    uint32_t bits = static_cast<uint32_t>(bytes_[offset]) | (bytes_[offset + 1] << 8) |
                    (bytes_[offset + 2] << 16) | (static_cast<uint32_t>(bytes_[offset + 3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::optional<double> Calibration::temperature(uint32_t sensor, uint32_t ref_low,
                                               uint32_t ref_high) const {
    if (!has(kRefLow, 8) || !has(kPolynomial, 24)) return std::nullopt;
    if (ref_high == ref_low) return std::nullopt;
    const double r1 = floatAt(kRefLow), r2 = floatAt(kRefHigh);
    // The counts grow linearly with resistance: two known resistors fix the line.
    const double gain = (double(ref_high) - ref_low) / (r2 - r1);
    const double offset =
        (double(ref_low) * r2 - double(ref_high) * r1) / (double(ref_high) - ref_low);
    const double r = (sensor / gain - offset) * floatAt(kCorrection);
    const double t = (floatAt(kPolynomial) + floatAt(kPolynomial + 4) * r +
                      floatAt(kPolynomial + 8) * r * r + floatAt(kCorrection + 4)) *
                     (1.0 + floatAt(kCorrection + 8));
    if (!std::isfinite(t) || t < -120.0 || t > 80.0) return std::nullopt;
    return t;
}

std::optional<std::string> Calibration::model() const {
    if (!has(kModel, kModelLength)) return std::nullopt;
    std::string text;
    for (int i = 0; i < kModelLength; ++i) {
        const uint8_t c = bytes_[kModel + i];
        if (c == 0) break;
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        text.push_back(static_cast<char>(c));
    }
    if (text.rfind("RS41", 0) != 0) return std::nullopt;
    return text;
}

}  // namespace radio::rs41

#include "radio/rs41/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "radio/rs41/vapour_pressure.h"

namespace radio::rs41 {
namespace {

constexpr int kRefLow = 0x3D;          // float, ohms
constexpr int kRefHigh = 0x41;         // float, ohms
constexpr int kPolynomial = 0x4D;      // three floats: resistance to degrees
constexpr int kCorrection = 0x59;      // three floats: scale, offset, relative gain
constexpr int kRefCapLow = 0x45;       // float, picofarads
constexpr int kRefCapHigh = 0x49;      // float, picofarads
constexpr int kHumidityScale = 0x75;   // two floats: capacitance at 0 % and its scale
constexpr int kHumidityMatrix = 0x7D;  // 7 x 6 floats: powers of capacitance x temperature
constexpr int kHumidityTemperaturePolynomial = 0x125;  // as kPolynomial, for the humidity sensor
constexpr int kHumidityTemperatureCorrection = 0x131;  // as kCorrection, for the humidity sensor
constexpr int kModel = 0x218;                          // text, up to 10 bytes
constexpr int kModelLength = 10;
constexpr double kHumiditySlack = 10.0;  // percent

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

std::optional<double> Calibration::sensorTemperature(const uint32_t counts[3], int polynomial,
                                                     int correction) const {
    if (!has(kRefLow, 8) || !has(polynomial, 12) || !has(correction, 12)) return std::nullopt;
    const uint32_t sensor = counts[0], ref_low = counts[1], ref_high = counts[2];
    if (ref_high == ref_low) return std::nullopt;
    const double r1 = floatAt(kRefLow), r2 = floatAt(kRefHigh);
    // The counts grow linearly with resistance: two known resistors fix the line.
    const double gain = (double(ref_high) - ref_low) / (r2 - r1);
    const double offset =
        (double(ref_low) * r2 - double(ref_high) * r1) / (double(ref_high) - ref_low);
    const double r = (sensor / gain - offset) * floatAt(correction);
    const double t = (floatAt(polynomial) + floatAt(polynomial + 4) * r +
                      floatAt(polynomial + 8) * r * r + floatAt(correction + 4)) *
                     (1.0 + floatAt(correction + 8));
    if (!std::isfinite(t) || t < -120.0 || t > 80.0) return std::nullopt;
    return t;
}

std::optional<double> Calibration::temperature(uint32_t sensor, uint32_t ref_low,
                                               uint32_t ref_high) const {
    const uint32_t counts[3] = {sensor, ref_low, ref_high};
    return sensorTemperature(counts, kPolynomial, kCorrection);
}

std::optional<double> Calibration::humidity(const uint32_t counts[3],
                                            const uint32_t sensor_temp_counts[3],
                                            double air_temp) const {
    if (!has(kRefCapLow, 8) || !has(kHumidityScale, 8) || !has(kHumidityMatrix, 7 * 6 * 4))
        return std::nullopt;
    const std::optional<double> sensor_temp = sensorTemperature(
        sensor_temp_counts, kHumidityTemperaturePolynomial, kHumidityTemperatureCorrection);
    if (!sensor_temp || counts[2] == counts[1]) return std::nullopt;
    // The counts grow linearly with capacitance, as the temperature's with resistance.
    const double c1 = floatAt(kRefCapLow), c2 = floatAt(kRefCapHigh);
    const double c =
        c1 + (c2 - c1) * (double(counts[0]) - counts[1]) / (double(counts[2]) - counts[1]);
    const double x = (c / floatAt(kHumidityScale) - 1.0) * floatAt(kHumidityScale + 4);
    const double y = (*sensor_temp - 20.0) / 180.0;
    double at_sensor = 0.0, xp = 1.0;
    for (int i = 0; i < 7; ++i, xp *= x) {
        double yp = 1.0;
        for (int j = 0; j < 6; ++j, yp *= y)
            at_sensor += floatAt(kHumidityMatrix + 4 * (6 * i + j)) * xp * yp;
    }
    // The sensor is warmer than the air (it is heated against ice): the same water vapour is a
    // larger share of what the colder air can hold.
    const double rh =
        at_sensor * saturationVapourPressure(*sensor_temp) / saturationVapourPressure(air_temp);
    // A little past either end is the sensor's spread; far past it, the readings are not sound.
    if (!std::isfinite(rh) || rh < -kHumiditySlack || rh > 100.0 + kHumiditySlack)
        return std::nullopt;
    return std::clamp(rh, 0.0, 100.0);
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

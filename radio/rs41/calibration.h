#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

namespace radio::rs41 {

// The calibration a sonde sends in 51 pieces of 16 bytes, one per frame, gathered until the
// values a computation needs have all arrived. A new serial starts it afresh.
class Calibration {
  public:
    static constexpr int kPieces = 51;
    static constexpr int kPieceLength = 16;

    void add(const std::string& serial, int piece, const uint8_t* bytes);

    // Temperature (degrees Celsius) of the main sensor from its three raw readings: the sensor
    // and the two reference resistors. Empty until the coefficients have arrived.
    std::optional<double> temperature(uint32_t sensor, uint32_t ref_low, uint32_t ref_high) const;

    // Relative humidity (percent, over water, at the air's temperature `air_temp`) from the
    // humidity sensor's three raw readings (the sensor and two reference capacitors) and the
    // three of the temperature sensor on it. Empty until its coefficients have arrived or when
    // the readings make no sense.
    std::optional<double> humidity(const uint32_t counts[3], const uint32_t sensor_temp_counts[3],
                                   double air_temp) const;

    // The sonde's model text (for example "RS41-SGP"), once it has arrived.
    std::optional<std::string> model() const;

  private:
    bool has(int offset, int length) const;
    std::optional<double> sensorTemperature(const uint32_t counts[3], int polynomial,
                                            int correction) const;
    float floatAt(int offset) const;

    std::string serial_;
    std::array<uint8_t, kPieces * kPieceLength> bytes_{};
    std::bitset<kPieces> present_;
};

}  // namespace radio::rs41

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "radio/chip_frame_sink.h"
#include "radio/dfm/chip_reader.h"

namespace radio::dfm {

// The JSON line of one second; serial null until the sonde has sent all of it.
std::string json_line(const Telemetry& t, std::optional<double> freq_mhz,
                      std::optional<double> f_error_hz);

// orva-decode's DFM: soft chips from the signal path in, one JSON line a second out.
class FrameSink : public ChipFrameSink<ChipReader, Telemetry> {
  public:
    FrameSink(std::optional<double> freq_mhz, std::function<void(const std::string&)> emit)
        : ChipFrameSink(json_line, freq_mhz, std::move(emit)) {}
};

}  // namespace radio::dfm

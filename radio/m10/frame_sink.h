#pragma once

#include <functional>
#include <optional>
#include <string>

#include "radio/chip_frame_sink.h"
#include "radio/m10/chip_reader.h"

namespace radio::meteomodem {

// The JSON line of one frame.
std::string json_line(const Telemetry& t, std::optional<double> freq_mhz,
                      std::optional<double> f_error_hz);

// orva-decode's M10 and M20: soft chips from the signal path in, one JSON line a frame out.
class FrameSink : public ChipFrameSink<ChipReader, Telemetry> {
  public:
    FrameSink(ChipReader::Model model, std::optional<double> freq_mhz,
              std::function<void(const std::string&)> emit)
        : ChipFrameSink(json_line, freq_mhz, std::move(emit), model) {}
};

}  // namespace radio::meteomodem

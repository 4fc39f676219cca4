#pragma once

#include <functional>
#include <optional>
#include <string>

#include "radio/m10/chip_reader.h"
#include "radio/symbol_sink.h"

namespace radio::meteomodem {

// orva-decode's M10 and M20: soft chips from the signal path in, one JSON line a frame out.
class FrameSink : public SymbolSink {
  public:
    FrameSink(ChipReader::Model model, std::optional<double> freq_mhz,
              std::function<void(const std::string&)> emit);

    void push(const float* soft, size_t n, const SignalInfo& info) override;
    bool locked() const override { return reader_.locked(); }
    void end(const SignalInfo&) override {}

  private:
    std::optional<double> freq_mhz_;
    std::function<void(const std::string&)> emit_;
    SignalInfo info_;
    ChipReader reader_;
};

std::string json_line(const Telemetry& t, std::optional<double> freq_mhz,
                      std::optional<double> f_error_hz);

}  // namespace radio::meteomodem

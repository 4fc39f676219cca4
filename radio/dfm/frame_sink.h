#pragma once

#include <functional>
#include <optional>
#include <string>

#include "radio/dfm/chip_reader.h"
#include "radio/symbol_sink.h"

namespace radio::dfm {

// orva-decode's DFM: soft chips from the signal path in, one JSON line a second out.
class FrameSink : public SymbolSink {
  public:
    FrameSink(std::optional<double> freq_mhz, std::function<void(const std::string&)> emit);

    void push(const float* soft, size_t n, const SignalInfo& info) override;
    bool locked() const override { return reader_.locked(); }
    void end(const SignalInfo&) override {}

  private:
    std::optional<double> freq_mhz_;
    std::function<void(const std::string&)> emit_;
    SignalInfo info_;
    ChipReader reader_;
};

// The JSON line of one second; serial null until the sonde has sent all of it.
std::string json_line(const Telemetry& t, std::optional<double> freq_mhz,
                      std::optional<double> f_error_hz);

}  // namespace radio::dfm

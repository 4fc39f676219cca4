#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "radio/symbol_sink.h"

namespace radio {

// orva-decode's Manchester-coded kinds: the signal path's soft chips go to the kind's chip reader,
// and each telemetry it reads goes out as a JSON line with the channel's frequency and the
// tuning error measured when it came.
template <typename Reader, typename Telemetry>
class ChipFrameSink : public SymbolSink {
  public:
    using JsonLine = std::string (*)(const Telemetry& t, std::optional<double> freq_mhz,
                                     std::optional<double> f_error_hz);

    // reader_args: what the reader takes before its callback (a model, say).
    template <typename... ReaderArgs>
    ChipFrameSink(JsonLine json_line, std::optional<double> freq_mhz,
                  std::function<void(const std::string&)> emit, ReaderArgs... reader_args)
        : json_line_(json_line),
          freq_mhz_(freq_mhz),
          emit_(std::move(emit)),
          reader_(reader_args..., [this](const Telemetry& t) {
              emit_(json_line_(t, freq_mhz_, info_.f_error_hz));
          }) {}

    void push(const float* soft, size_t n, const SignalInfo& info) override {
        info_ = info;
        reader_.push(soft, n);
    }
    bool locked() const override { return reader_.locked(); }
    void end(const SignalInfo&) override {}

  private:
    JsonLine json_line_;
    std::optional<double> freq_mhz_;
    std::function<void(const std::string&)> emit_;
    SignalInfo info_;
    Reader reader_;
};

}  // namespace radio

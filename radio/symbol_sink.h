#pragma once

#include <cstddef>
#include <optional>

namespace radio {

// What the signal path knows about the signal while it hands symbols on.
struct SignalInfo {
    std::optional<double> f_error_hz;  // where the signal sits, measured on IQ input
};

// The frame reader of one sonde kind: takes the soft symbols of the signal path.
class SymbolSink {
  public:
    virtual ~SymbolSink() = default;
    virtual void push(const float* soft, size_t n, const SignalInfo& info) = 0;
    // True while frames are being read: the signal path then holds its tuning.
    virtual bool locked() const = 0;
    // The input has ended: frames still being gathered are read as far as they came.
    virtual void end(const SignalInfo& info) = 0;
};

}  // namespace radio

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "radio/dsp/header_correlator.h"
#include "radio/rs41/calibration.h"
#include "radio/rs41/reed_solomon.h"
#include "radio/symbol_sink.h"

namespace radio::rs41 {

// Reads RS41 frames out of soft symbols: finds headers, gathers the frame's symbols, corrects
// them and hands one JSON line per frame to `emit`.
class FrameReader : public SymbolSink {
  public:
    struct Settings {
        std::optional<double> freq_mhz;
        float header_threshold = 0.5f;
    };

    FrameReader(Settings settings, std::function<void(const std::string&)> emit);

    void push(const float* soft, size_t n, const SignalInfo& info) override;
    bool locked() const override;
    void end(const SignalInfo& info) override;

    // One frame's symbols after its header (in the polarity they came, `sign` +1 or -1), as
    // decoded and printed; public for the fuzz target. False when nothing was printed.
    bool decode(const float* soft, size_t n, float sign, const SignalInfo& info);

  private:
    struct Collector {
        std::vector<float> soft;
        float score;
    };
    void finish(Collector& c, const SignalInfo& info);
    int correctWithLayout(uint8_t* frame, const float* reliability) const;

    Settings s_;
    std::function<void(const std::string&)> emit_;
    dsp::HeaderCorrelator header_;
    FrameCode code_;
    Calibration calibration_;
    std::vector<Collector> open_;
    uint64_t symbols_ = 0;
    uint64_t last_frame_at_ = 0;
    bool any_frame_ = false;
    std::string last_serial_;
    int last_number_ = -1;
};

}  // namespace radio::rs41

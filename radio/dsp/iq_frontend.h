#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "radio/dsp/offset_search.h"

namespace radio::dsp {

// From raw IQ to the instantaneous frequency of one FSK signal: finds the signal in the band (or
// takes the offset given), mixes it to the centre, decimates (rates above 192 kHz first by
// averaging), filters to the signal's width and discriminates. Output in Hz, at outputRate().
class IqFrontend {
  public:
    struct Settings {
        double channel_hz = 12000.0;      // two-sided width the channel filter passes
        std::optional<double> offset_hz;  // fixed, or searched when empty
        double min_rate_hz = 24000.0;     // the discriminator's rate is at least this
        // The discriminator's output weighted by the signal's power against its mean: the clicks
        // of a weak signal (its phase jumping where its amplitude dips) then weigh little.
        bool power_weighted = false;
    };

    IqFrontend(double sample_rate, Settings settings);
    ~IqFrontend();
    IqFrontend(const IqFrontend&) = delete;
    IqFrontend& operator=(const IqFrontend&) = delete;

    // Appends the frequency samples that `n` more IQ samples give.
    void push(const std::complex<float>* iq, size_t n, std::vector<float>& out);

    double outputRate() const { return out_rate_; }
    double offsetHz() const { return nco_hz_; }
    // Moves the mixer by `hz` (a finer measure of where the signal is).
    void retune(double hz);
    // While a signal is being decoded the search does not move the mixer.
    void setLocked(bool locked) { locked_ = locked; }

  private:
    void setMixer(double hz);

    double rate_;
    Settings s_;
    std::unique_ptr<OffsetSearch> search_;
    bool locked_ = false;
    double nco_hz_ = 0.0;
    std::complex<double> phase_{1.0, 0.0}, step_{1.0, 0.0};
    int renorm_ = 0;
    size_t pre_factor_ = 1;  // averaging decimation above 192 kHz
    size_t pre_count_ = 0;
    std::complex<float> pre_sum_{};
    size_t factor_ = 1;  // the channel filter's decimation
    void* filter_ = nullptr;
    std::vector<std::complex<float>> stage_;
    std::complex<float> last_{1.0f, 0.0f};
    float mean_power_ = 0.0f;
    double out_rate_;
};

}  // namespace radio::dsp

#pragma once

#include <cstddef>
#include <vector>

namespace radio::dsp {

// Turns an FSK baseband (the instantaneous frequency, from an FM discriminator or a receiver's FM
// audio) into soft symbols at a given baud: a filter matched to one symbol, the eye's centre
// followed continuously (a sonde's clock drifts), the mean level removed (a receiver's tuning
// error) and the amplitude brought to about 1. A soft symbol's sign is the bit (high frequency
// positive), its size the confidence. Works at any rate from about 2 samples per symbol up.
class SymbolDemod {
  public:
    struct Settings {
        double baud = 4800.0;
        double matched_symbols = 1.0;  // length of the matched (moving-sum) filter, in symbols
        double loop_gain = 0.02;       // timing loop, proportional, per symbol
        double level_time = 400.0;     // symbols over which the mean level is measured
        double clip = 2.0;             // input clipped at this many times the symbols' size
        double lowpass_baud =
            0.0;  // a low-pass before the matched filter (cutoff in bauds), 0 none
    };

    SymbolDemod(double sample_rate, Settings settings);

    // Appends the soft symbols that `n` more samples complete to `out`.
    void push(const float* samples, size_t n, std::vector<float>& out);

    double level() const { return level_; }  // the mean level, in input units
    void shiftLevel(double by) { level_ += by; }
    double samplesPerSymbol() const { return sps_; }

  private:
    float filtered(double t) const;  // the matched filter's output at sample time t
    float lowpass(float x);

    Settings s_;
    double sps_;
    std::vector<float> taps_;  // the low-pass, empty when there is none
    std::vector<float> fir_;   // its last inputs, written twice so that one span holds them all
    size_t fir_pos_ = 0;
    std::vector<float> box_;  // the last samples, for the moving sum
    size_t box_pos_ = 0;
    double box_sum_ = 0.0;
    std::vector<float> hist_;  // filtered output, a ring of the last few symbols
    long long count_ = 0;      // filtered samples produced
    double next_ = 0.0;        // sample time of the next symbol centre
    double period_ = 0.0;      // the loop's estimate of samples per symbol
    float prev_ = 0.0f;
    double level_ = 0.0;
    double amp_ = 0.0;
    int refresh_ = 0;
};

}  // namespace radio::dsp

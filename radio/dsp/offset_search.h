#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <vector>

namespace radio::dsp {

// Finds where in an IQ band a narrow signal sits: averages power spectra over a while and returns
// the centre of the strongest stretch `width_hz` wide, if it stands out of the noise.
class OffsetSearch {
  public:
    OffsetSearch(double sample_rate, double width_hz, double max_offset_hz);
    ~OffsetSearch();
    OffsetSearch(const OffsetSearch&) = delete;
    OffsetSearch& operator=(const OffsetSearch&) = delete;

    void push(const std::complex<float>* iq, size_t n);
    // An estimate once `seconds` of input have been averaged since the last one, else empty.
    std::optional<double> estimate(double seconds);

  private:
    double rate_;
    double max_offset_;
    size_t size_;
    size_t half_width_;  // bins either side of a centre
    std::vector<std::complex<float>> in_, out_;
    std::vector<float> window_, power_;
    size_t fill_ = 0;
    size_t spectra_ = 0;
    size_t skip_ = 0, skip_every_ = 1;
    void* plan_;
};

}  // namespace radio::dsp

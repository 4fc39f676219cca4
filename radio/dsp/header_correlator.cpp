#include "radio/dsp/header_correlator.h"

#include <cmath>

namespace radio::dsp {

HeaderCorrelator::HeaderCorrelator(std::vector<uint8_t> bits, float threshold)
    : ring_(bits.size(), 0.0f), threshold_(threshold) {
    for (uint8_t b : bits) pattern_.push_back(b ? 1.0f : -1.0f);
}

std::vector<uint8_t> HeaderCorrelator::bitsLsbFirst(const uint8_t* bytes, size_t n) {
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b) bits.push_back((bytes[i] >> b) & 1);
    return bits;
}

bool HeaderCorrelator::push(float soft) {
    // Soft values are clipped so that one wild sample cannot make a header.
    ring_[pos_] = std::fmax(-2.0f, std::fmin(2.0f, soft));
    if (++pos_ == ring_.size()) pos_ = 0;
    float sum = 0.0f, energy = 0.0f;
    const size_t n = ring_.size();
    for (size_t i = 0; i < n; ++i) {
        size_t j = pos_ + i;
        if (j >= n) j -= n;
        sum += pattern_[i] * ring_[j];
        energy += ring_[j] * ring_[j];
    }
    // The correlation coefficient: independent of the symbols' scale, and a burst of noise in
    // the window lowers it instead of raising it.
    const float now = energy > 0.0f ? sum / std::sqrt(energy * static_cast<float>(n)) : 0.0f;
    // A peak: the previous score passed the threshold and beats both its neighbours.
    const bool peak = std::fabs(last_) >= threshold_ && std::fabs(last_) > std::fabs(before_) &&
                      std::fabs(last_) >= std::fabs(now);
    if (peak) found_ = last_;
    before_ = last_;
    last_ = now;
    return peak;
}

}  // namespace radio::dsp

#include "radio/dsp/offset_search.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>

namespace radio::dsp {

OffsetSearch::OffsetSearch(double sample_rate, double width_hz, double max_offset_hz)
    : rate_(sample_rate), max_offset_(max_offset_hz) {
    // Bins of about 200-400 Hz: fine enough to place the signal within the channel filter.
    size_ = 64;
    while (rate_ / size_ > 400.0) size_ *= 2;
    half_width_ = std::max<size_t>(1, static_cast<size_t>(width_hz / 2 / (rate_ / size_)));
    in_.assign(size_, 0.0f);
    out_.assign(size_, 0.0f);
    power_.assign(size_, 0.0f);
    window_.resize(size_);
    for (size_t i = 0; i < size_; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / size_));
    // At high rates a part of the blocks is enough for an average; the rest saves time.
    skip_every_ = std::max<size_t>(1, static_cast<size_t>(rate_ / 96000));
    plan_ = fft_create_plan(static_cast<unsigned>(size_), in_.data(), out_.data(),
                            LIQUID_FFT_FORWARD, 0);
}

OffsetSearch::~OffsetSearch() {
    fft_destroy_plan(static_cast<fftplan>(plan_));
}

void OffsetSearch::push(const std::complex<float>* iq, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (skip_ != 0) {
            // Skipping whole blocks: count samples until the next block to use.
            if (++fill_ == size_) {
                fill_ = 0;
                skip_ = (skip_ + 1) % skip_every_;
            }
            continue;
        }
        in_[fill_] = iq[k] * window_[fill_];
        if (++fill_ < size_) continue;
        fill_ = 0;
        skip_ = (skip_ + 1) % skip_every_;
        fft_execute(static_cast<fftplan>(plan_));
        for (size_t i = 0; i < size_; ++i) power_[i] += std::norm(out_[i]);
        ++spectra_;
    }
}

std::optional<double> OffsetSearch::estimate(double seconds) {
    if (spectra_ * size_ * skip_every_ < seconds * rate_) return std::nullopt;
    const double bin = rate_ / size_;
    // The sum over a window the signal's width, at every centre allowed.
    std::vector<float> sorted = power_;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double floor = sorted[sorted.size() / 2];
    double best = -1.0;
    long best_k = 0;
    const long maxk =
        std::min<long>(static_cast<long>(max_offset_ / bin), static_cast<long>(size_ / 2) - 1);
    const long hw = static_cast<long>(half_width_);
    for (long k = -maxk; k <= maxk; ++k) {
        double sum = 0.0;
        for (long j = k - hw; j <= k + hw; ++j)
            sum += power_[static_cast<size_t>((j + static_cast<long>(size_)) %
                                              static_cast<long>(size_))];
        if (sum > best) {
            best = sum;
            best_k = k;
        }
    }
    // Centroid within the window, for a finer place than one bin.
    double num = 0.0, den = 0.0;
    for (long j = best_k - hw; j <= best_k + hw; ++j) {
        const double p =
            power_[static_cast<size_t>((j + static_cast<long>(size_)) % static_cast<long>(size_))] -
            floor;
        if (p <= 0) continue;
        num += p * j;
        den += p;
    }
    const double mean = best / (2 * hw + 1);
    std::fill(power_.begin(), power_.end(), 0.0f);
    spectra_ = 0;
    // Nothing standing out: no estimate (silence, or noise alone).
    if (den <= 0 || mean < 1.6 * floor) return std::nullopt;
    return num / den * bin;
}

}  // namespace radio::dsp

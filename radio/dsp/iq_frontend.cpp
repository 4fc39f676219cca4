#include "radio/dsp/iq_frontend.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>

namespace radio::dsp {

IqFrontend::IqFrontend(double sample_rate, Settings settings) : rate_(sample_rate), s_(settings) {
    if (rate_ > 192000) pre_factor_ = static_cast<size_t>(rate_ / 96000);
    const double mid_rate = rate_ / pre_factor_;
    // The discriminator runs at min_rate_hz or more: five samples a symbol at the least.
    factor_ = std::max<size_t>(1, static_cast<size_t>(mid_rate / s_.min_rate_hz));
    out_rate_ = mid_rate / factor_;
    const unsigned taps = static_cast<unsigned>(8 * factor_ + 17);
    std::vector<float> h(taps);
    liquid_firdes_kaiser(taps, static_cast<float>(s_.channel_hz / 2 / mid_rate), 60.0f, 0.0f,
                         h.data());
    float sum = 0.0f;
    for (float v : h) sum += v;
    for (float& v : h) v /= sum;
    filter_ = firdecim_crcf_create(static_cast<unsigned>(factor_), h.data(), taps);
    if (s_.offset_hz)
        setMixer(*s_.offset_hz);
    else
        search_ = std::make_unique<OffsetSearch>(rate_, 9600.0, rate_ / 2 - 8000.0);
}

IqFrontend::~IqFrontend() {
    firdecim_crcf_destroy(static_cast<firdecim_crcf>(filter_));
}

void IqFrontend::setMixer(double hz) {
    nco_hz_ = hz;
    const double w = -2.0 * M_PI * hz / rate_;
    step_ = {std::cos(w), std::sin(w)};
}

void IqFrontend::retune(double hz) {
    setMixer(nco_hz_ + hz);
}

void IqFrontend::push(const std::complex<float>* iq, size_t n, std::vector<float>& out) {
    if (search_) {
        search_->push(iq, n);
        // A short average while searching, a longer one (steadier) while frames come.
        if (auto found = search_->estimate(locked_ ? 1.0 : 0.2)) {
            if (!locked_ && std::fabs(*found - nco_hz_) > 400.0) setMixer(*found);
        }
    }
    const float to_hz = static_cast<float>(out_rate_ / (2 * M_PI));
    auto* filter = static_cast<firdecim_crcf>(filter_);
    for (size_t k = 0; k < n; ++k) {
        std::complex<float> x = iq[k] * std::complex<float>(phase_);
        phase_ *= step_;
        if (++renorm_ == 1024) {
            renorm_ = 0;
            phase_ /= std::abs(phase_);
        }
        if (pre_factor_ > 1) {
            pre_sum_ += x;
            if (++pre_count_ < pre_factor_) continue;
            x = pre_sum_ / static_cast<float>(pre_factor_);
            pre_sum_ = {};
            pre_count_ = 0;
        }
        stage_.push_back(x);
        if (stage_.size() < factor_) continue;
        std::complex<float> y;
        firdecim_crcf_execute(filter, stage_.data(), &y);
        stage_.clear();
        const std::complex<float> d = y * std::conj(last_);
        last_ = y;
        if (!s_.power_weighted) {
            out.push_back(std::atan2(d.imag(), d.real()) * to_hz);
            continue;
        }
        // The frequency where the signal is as strong as usual, less where it fades into noise.
        const float power = std::norm(y);
        mean_power_ += (power - mean_power_) * (mean_power_ == 0.0f ? 1.0f : 1.0f / 512);
        const float weight = mean_power_ > 0.0f ? std::min(1.0f, power / mean_power_) : 0.0f;
        out.push_back(std::atan2(d.imag(), d.real()) * to_hz * weight);
    }
}

}  // namespace radio::dsp

#include "radio/dsp/symbol_demod.h"

#include <algorithm>
#include <cmath>

namespace radio::dsp {

SymbolDemod::SymbolDemod(double sample_rate, Settings settings)
    : s_(settings), sps_(sample_rate / settings.baud) {
    const size_t len =
        std::max<size_t>(1, static_cast<size_t>(std::lround(sps_ * s_.matched_symbols)));
    box_.assign(len, 0.0f);
    hist_.assign(static_cast<size_t>(std::ceil(sps_ * 2)) + 8, 0.0f);
    period_ = sps_;
    next_ = sps_;
    if (s_.lowpass_baud > 0.0) {
        // Windowed sinc three symbols long: it keeps the symbols and drops the discriminator's
        // noise above them, which grows with frequency and which a moving sum lets through.
        const double fc = s_.lowpass_baud / sps_;  // cycles per sample
        const int half = std::max(1, static_cast<int>(std::lround(sps_ * 1.5)));
        double sum = 0.0;
        for (int i = -half; i <= half; ++i) {
            const double sinc = i == 0 ? 2 * fc : std::sin(2 * M_PI * fc * i) / (M_PI * i);
            taps_.push_back(static_cast<float>(sinc * (0.54 + 0.46 * std::cos(M_PI * i / half))));
            sum += taps_.back();
        }
        for (float& t : taps_) t = static_cast<float>(t / sum);
        fir_.assign(2 * taps_.size(), 0.0f);
    }
}

float SymbolDemod::lowpass(float x) {
    if (taps_.empty()) return x;
    const size_t n = taps_.size();
    fir_[fir_pos_] = fir_[fir_pos_ + n] = x;
    if (++fir_pos_ == n) fir_pos_ = 0;
    const float* w = &fir_[fir_pos_];
    float acc = 0.0f;
    for (size_t i = 0; i < n; ++i) acc += taps_[i] * w[i];
    return acc;
}

float SymbolDemod::filtered(double t) const {
    // Linear interpolation between the two filtered samples around t.
    const double fl = std::floor(t);
    const long long i = static_cast<long long>(fl);
    const float frac = static_cast<float>(t - fl);
    const size_t n = hist_.size();
    const float a = hist_[static_cast<size_t>(i) % n];
    const float b = hist_[static_cast<size_t>(i + 1) % n];
    return a + (b - a) * frac;
}

void SymbolDemod::push(const float* samples, size_t n, std::vector<float>& out) {
    const double inv_len = 1.0 / box_.size();
    const double level_alpha = 1.0 / s_.level_time;
    for (size_t k = 0; k < n; ++k) {
        // Noise bursts (the clicks of an FM discriminator near its threshold) reach far beyond
        // the signal's swing: clipped to twice that swing, they cannot outweigh a symbol.
        float x = samples[k];
        if (amp_ > 0.0) {
            const float lo = static_cast<float>(level_ - s_.clip * amp_);
            const float hi = static_cast<float>(level_ + s_.clip * amp_);
            x = x < lo ? lo : x > hi ? hi : x;
        }
        x = lowpass(x);
        box_sum_ += x - box_[box_pos_];
        box_[box_pos_] = x;
        if (++box_pos_ == box_.size()) box_pos_ = 0;
        // The running sum drifts with rounding: renewed now and then.
        if (++refresh_ >= 65536) {
            refresh_ = 0;
            box_sum_ = 0;
            for (float v : box_) box_sum_ += v;
        }
        hist_[static_cast<size_t>(count_) % hist_.size()] = static_cast<float>(box_sum_ * inv_len);
        ++count_;
        // A symbol centre is due once the sample after it has arrived.
        while (next_ + 1.0 < static_cast<double>(count_)) {
            const float cur = filtered(next_) - static_cast<float>(level_);
            const float mid = filtered(next_ - period_ / 2) - static_cast<float>(level_);
            level_ += level_alpha * cur;  // cur is already relative to the level
            const double a = std::fabs(cur);
            amp_ += (a - amp_) * (amp_ == 0.0 ? 1.0 : 1.0 / 64);
            const double norm = amp_ > 1e-12 ? amp_ : 1.0;
            // Gardner's detector: the sample between two symbols of different sign is zero when the
            // timing is right; its sign says early or late.
            double err = mid * (prev_ - cur) / (norm * norm);
            err = std::clamp(err, -1.0, 1.0);
            prev_ = cur;
            period_ += s_.loop_gain * s_.loop_gain * 0.25 * err * sps_;
            period_ = std::clamp(period_, sps_ * 0.995, sps_ * 1.005);
            next_ += period_ + s_.loop_gain * err * sps_;
            out.push_back(static_cast<float>(cur / norm));
        }
    }
}

}  // namespace radio::dsp

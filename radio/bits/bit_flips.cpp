#include "radio/bits/bit_flips.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace radio {
namespace {

// Flips every set of `left` more of the weakest bits from weakest[from] on; true once accepted.
bool try_flips(std::vector<uint8_t>& bits, const std::vector<size_t>& weakest, size_t from,
               int left, const std::function<bool(const std::vector<uint8_t>& bits)>& accept) {
    if (left == 0) return accept(bits);
    for (size_t i = from; i < weakest.size(); ++i) {
        bits[weakest[i]] ^= 1;
        const bool taken = try_flips(bits, weakest, i + 1, left - 1, accept);
        bits[weakest[i]] ^= 1;
        if (taken) return true;
    }
    return false;
}

}  // namespace

int accept_with_flips(const std::vector<float>& soft, size_t candidates, int most_flips,
                      const std::function<bool(const std::vector<uint8_t>& bits)>& accept) {
    std::vector<uint8_t> bits(soft.size());
    for (size_t i = 0; i < soft.size(); ++i) bits[i] = soft[i] > 0 ? 1 : 0;
    if (accept(bits)) return 0;
    std::vector<size_t> weakest(soft.size());
    std::iota(weakest.begin(), weakest.end(), size_t{0});
    candidates = std::min(candidates, soft.size());
    std::partial_sort(weakest.begin(), weakest.begin() + static_cast<std::ptrdiff_t>(candidates),
                      weakest.end(),
                      [&](size_t a, size_t b) { return std::fabs(soft[a]) < std::fabs(soft[b]); });
    weakest.resize(candidates);
    for (int flips = 1; flips <= most_flips; ++flips)
        if (try_flips(bits, weakest, 0, flips, accept)) return flips;
    return -1;
}

}  // namespace radio

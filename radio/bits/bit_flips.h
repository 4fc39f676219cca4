#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace radio {

// Hard bits from soft ones (positive = 1), tried as they are and then with up to `most_flips` of
// the `candidates` least reliable (smallest) bits flipped, fewest flips first, until `accept`
// takes them. Returns the number of bits flipped, or -1 when no try was accepted. The tries are
// bounded: 1 + C(candidates, 1) + ... + C(candidates, most_flips).
int accept_with_flips(const std::vector<float>& soft, size_t candidates, int most_flips,
                      const std::function<bool(const std::vector<uint8_t>& bits)>& accept);

}  // namespace radio

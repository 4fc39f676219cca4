#include "radio/rs41/reed_solomon.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

extern "C" {
#include <fec.h>
}

#include "radio/rs41/frame_layout.h"

namespace radio::rs41 {
namespace {

constexpr int kN = 255;
constexpr int kParity = 24;
constexpr int kData = kN - kParity;

// Codeword position k (coefficient of x^k) sits at index kN-1-k of the library's buffer. Parity
// takes positions 0..23, frame byte 56+2j+which position 24+j.
size_t dataBytes(size_t length) {
    return (length - kTypeOffset) / 2;
}

void gather(const uint8_t* frame, size_t length, int which, uint8_t* cw) {
    std::memset(cw, 0, kN);
    for (int k = 0; k < kParity; ++k) cw[kN - 1 - k] = frame[kParityOffset + which * kParity + k];
    for (size_t j = 0; j < dataBytes(length); ++j)
        cw[kN - 1 - kParity - j] = frame[kTypeOffset + 2 * j + which];
}

void scatter(const uint8_t* cw, size_t length, int which, uint8_t* frame) {
    for (int k = 0; k < kParity; ++k) frame[kParityOffset + which * kParity + k] = cw[kN - 1 - k];
    for (size_t j = 0; j < dataBytes(length); ++j)
        frame[kTypeOffset + 2 * j + which] = cw[kN - 1 - kParity - j];
}

// Buffer index of frame byte `offset` in codeword `which`, or -1 when it is not in it.
int indexOf(size_t offset, int which) {
    if (offset >= kParityOffset + which * kParity && offset < kParityOffset + (which + 1) * kParity)
        return kN - 1 - static_cast<int>(offset - kParityOffset - which * kParity);
    if (offset >= kTypeOffset && static_cast<int>((offset - kTypeOffset) % 2) == which)
        return kN - 1 - kParity - static_cast<int>((offset - kTypeOffset) / 2);
    return -1;
}

}  // namespace

FrameCode::FrameCode() : rs_(init_rs_char(8, 0x11D, 0, 1, kParity, 0)) {}

FrameCode::~FrameCode() {
    free_rs_char(rs_);
}

void FrameCode::encode(uint8_t* frame, size_t length) const {
    for (int which = 0; which < 2; ++which) {
        std::array<uint8_t, kN> cw;
        gather(frame, length, which, cw.data());
        encode_rs_char(rs_, cw.data(), cw.data() + kData);
        scatter(cw.data(), length, which, frame);
    }
}

int FrameCode::correct(uint8_t* frame, size_t length, const float* reliability) const {
    int total = 0;
    for (int which = 0; which < 2; ++which) {
        int n = correctCodeword(frame, length, which, reliability);
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

int FrameCode::correctCodeword(uint8_t* frame, size_t length, int which,
                               const float* reliability) const {
    std::array<uint8_t, kN> cw;
    gather(frame, length, which, cw.data());
    // Positions the frame does not fill are known zeros: a "correction" there means failure.
    const int firstUsed = kN - kParity - static_cast<int>(dataBytes(length));
    auto accept = [&](std::array<uint8_t, kN>& fixed, int n, const int* where) {
        for (int i = 0; i < n; ++i)
            if (where[i] < firstUsed) return false;
        scatter(fixed.data(), length, which, frame);
        return true;
    };
    {
        std::array<uint8_t, kN> trial = cw;
        std::array<int, kParity> where{};
        int n = decode_rs_char(rs_, trial.data(), where.data(), 0);
        if (n >= 0 && accept(trial, n, where.data())) return n;
    }
    if (!reliability) return -1;
    // Least reliable bytes of this codeword first.
    std::array<int, kN> order;
    int used = 0;
    for (size_t off = kParityOffset; off < length; ++off) {
        int idx = indexOf(off, which);
        if (idx >= 0) order[used++] = static_cast<int>(off);
    }
    std::sort(order.begin(), order.begin() + used,
              [&](int a, int b) { return reliability[a] < reliability[b]; });
    // Erasing more of the doubtful bytes trades correctable errors (two erasures each) for
    // erasures; the best number depends on how the errors fall, so a few are tried.
    for (int erasures = 2; erasures <= kParity; erasures += 2) {
        if (erasures > used) break;
        std::array<uint8_t, kN> trial = cw;
        std::array<int, kParity> where{};
        for (int i = 0; i < erasures; ++i) where[i] = indexOf(order[i], which);
        int n = decode_rs_char(rs_, trial.data(), where.data(), erasures);
        if (n >= 0 && accept(trial, n, where.data())) {
            // Erased positions that held the right byte count as no correction.
            int changed = 0;
            for (int i = 0; i < kN; ++i) changed += trial[i] != cw[i];
            return changed;
        }
    }
    return -1;
}

}  // namespace radio::rs41

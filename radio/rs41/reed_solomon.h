#pragma once

#include <cstddef>
#include <cstdint>

namespace radio::rs41 {

// The two interleaved Reed-Solomon (255,231) codewords of a frame: the first holds the frame's
// even bytes from offset 56 on and the parity at 8..31, the second the odd bytes and the parity at
// 32..55. A standard frame fills 132 data bytes of each; the rest count as zeros.
class FrameCode {
  public:
    FrameCode();
    ~FrameCode();
    FrameCode(const FrameCode&) = delete;
    FrameCode& operator=(const FrameCode&) = delete;

    // Writes the parity of a descrambled frame of `length` bytes (320 or 518).
    void encode(uint8_t* frame, size_t length) const;

    // Corrects a descrambled frame in place. `reliability` (one value per byte, higher is surer,
    // or null) lets a codeword that fails on its own be tried again with its least reliable bytes
    // erased. Returns the bytes corrected, or -1 when a codeword could not be corrected (the frame
    // is then left as it came).
    int correct(uint8_t* frame, size_t length, const float* reliability) const;

  private:
    int correctCodeword(uint8_t* frame, size_t length, int which, const float* reliability) const;
    void* rs_;
};

}  // namespace radio::rs41

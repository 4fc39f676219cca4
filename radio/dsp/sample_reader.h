#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace radio::dsp {

enum class SampleFormat { S16, U8, F32 };

struct InputFormat {
    bool iq = false;
    SampleFormat format = SampleFormat::S16;
    uint32_t rate = 48000;
};

constexpr uint32_t kMinRate = 20000;
constexpr uint32_t kMaxRate = 2400000;

// Reads samples from a stream: raw IQ or audio in the given format, or a WAV file recognised by
// its header (8- or 16-bit PCM or 32-bit float; mono is audio, stereo is IQ), whose header then
// decides. Samples come out scaled to about -1..1. Reads in pieces; holds no more than one.
class SampleReader {
  public:
    explicit SampleReader(std::FILE* in, InputFormat format) : in_(in), format_(format) {}

    // Looks for a WAV header. False, with a one-line reason, when the header cannot be right.
    bool open(std::string& error);
    const InputFormat& format() const { return format_; }

    // Up to `max` samples (IQ pairs for IQ input); 0 at the end of the input.
    size_t readIq(std::complex<float>* out, size_t max);
    size_t readAudio(float* out, size_t max);

  private:
    size_t readValues(float* out, size_t max);
    size_t fill(uint8_t* dst, size_t n);

    std::FILE* in_;
    InputFormat format_;
    std::vector<uint8_t> pending_;  // bytes read while looking for a header
    std::vector<uint8_t> raw_;
    uint64_t data_left_ = UINT64_MAX;  // a WAV file's data chunk
    size_t carry_ = 0;                 // bytes of a sample split between two reads
    uint8_t carry_bytes_[8]{};
};

}  // namespace radio::dsp

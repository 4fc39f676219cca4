#include "radio/dsp/sample_reader.h"

#include <algorithm>
#include <cstring>

namespace radio::dsp {
namespace {

uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

size_t bytesPerValue(SampleFormat f) {
    return f == SampleFormat::U8 ? 1 : f == SampleFormat::S16 ? 2 : 4;
}

}  // namespace

size_t SampleReader::fill(uint8_t* dst, size_t n) {
    size_t got = 0;
    if (!pending_.empty()) {
        got = std::min(n, pending_.size());
        std::memcpy(dst, pending_.data(), got);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
    }
    while (got < n) {
        size_t r = std::fread(dst + got, 1, n - got, in_);
        if (r == 0) break;
        got += r;
    }
    return got;
}

bool SampleReader::open(std::string& error) {
    uint8_t head[12];
    size_t got = fill(head, sizeof head);
    if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        pending_.assign(head, head + got);
        return true;
    }
    bool have_format = false;
    for (int chunks = 0; chunks < 64; ++chunks) {
        uint8_t ch[8];
        if (fill(ch, 8) < 8) break;
        const uint32_t size = le32(ch + 4);
        if (std::memcmp(ch, "data", 4) == 0) {
            if (!have_format) {
                error = "WAV file without a format before its data";
                return false;
            }
            // Recorders that stream leave the size at 0 or the largest value: read to the end.
            data_left_ = (size == 0 || size == UINT32_MAX) ? UINT64_MAX : size;
            return true;
        }
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            if (size < 16 || size > 64) {
                error = "WAV format chunk of impossible size";
                return false;
            }
            uint8_t fmt[64];
            if (fill(fmt, size + (size & 1)) < size) break;
            const uint16_t tag = le16(fmt), channels = le16(fmt + 2), bits = le16(fmt + 14);
            const uint32_t rate = le32(fmt + 4);
            const uint16_t block = le16(fmt + 12);
            if (channels != 1 && channels != 2) {
                error = "WAV with " + std::to_string(channels) + " channels (1 is audio, 2 is IQ)";
                return false;
            }
            if (tag == 1 && bits == 8)
                format_.format = SampleFormat::U8;
            else if (tag == 1 && bits == 16)
                format_.format = SampleFormat::S16;
            else if (tag == 3 && bits == 32)
                format_.format = SampleFormat::F32;
            else {
                error = "WAV sample format not supported (8- or 16-bit PCM, 32-bit float)";
                return false;
            }
            if (block != channels * bits / 8) {
                error = "WAV header whose block size does not match its samples";
                return false;
            }
            if (rate < kMinRate || rate > kMaxRate) {
                error = "WAV sample rate " + std::to_string(rate) + " outside 20000..2400000";
                return false;
            }
            format_.iq = channels == 2;
            format_.rate = rate;
            have_format = true;
            continue;
        }
        // Any other chunk is skipped, within reason.
        if (size > (1u << 20)) break;
        std::vector<uint8_t> skip(size + (size & 1));
        if (fill(skip.data(), skip.size()) < skip.size()) break;
    }
    error = "WAV header without a data chunk";
    return false;
}

size_t SampleReader::readValues(float* out, size_t max) {
    const size_t width = bytesPerValue(format_.format);
    size_t want = std::min<uint64_t>(max * width, data_left_);
    raw_.resize(want + width);
    std::memcpy(raw_.data(), carry_bytes_, carry_);
    size_t got = carry_ + fill(raw_.data() + carry_, want > carry_ ? want - carry_ : 0);
    if (data_left_ != UINT64_MAX) data_left_ -= std::min<uint64_t>(data_left_, got - carry_);
    const size_t n = got / width;
    carry_ = got - n * width;
    std::memcpy(carry_bytes_, raw_.data() + n * width, carry_);
    const uint8_t* p = raw_.data();
    for (size_t i = 0; i < n; ++i, p += width) {
        switch (format_.format) {
            case SampleFormat::U8:
                out[i] = (p[0] - 127.5f) / 128.0f;
                break;
            case SampleFormat::S16:
                out[i] = static_cast<int16_t>(le16(p)) / 32768.0f;
                break;
            case SampleFormat::F32: {
                uint32_t bits = le32(p);
                float v;
                std::memcpy(&v, &bits, 4);
                out[i] = (v == v && v < 1e6f && v > -1e6f) ? v : 0.0f;  // NaN, huge: silence
                break;
            }
        }
    }
    return n;
}

size_t SampleReader::readIq(std::complex<float>* out, size_t max) {
    float* values = reinterpret_cast<float*>(out);
    size_t n = readValues(values, 2 * max);
    // An odd value at the very end has no partner: dropped.
    return n / 2;
}

size_t SampleReader::readAudio(float* out, size_t max) {
    return readValues(out, max);
}

}  // namespace radio::dsp

// The RS41 frame reader and the input it comes through, on fuzzed bytes. The first byte chooses
// what the rest is:
//   0: a descrambled frame whose blocks are read (standard, or extended when byte 1 is odd);
//   1: soft symbols (signed bytes) for the header search and the frame decoding;
//   2: the input of orva-decode (a WAV header or raw samples; byte 1 picks IQ and format).
// Nothing may crash, hang or leak; every line printed must be one JSON object on one line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "radio/kinds.h"
#include "radio/rs41/frame_content.h"
#include "radio/rs41/frame_layout.h"
#include "radio/rs41/frame_reader.h"

namespace {

void checkLine(const std::string& line) {
    if (line.empty() || line.front() != '{' || line.back() != '}' ||
        line.find('\n') != std::string::npos) {
        std::fprintf(stderr, "not one JSON object on one line: %s\n", line.c_str());
        std::abort();
    }
}

void readFrame(const uint8_t* data, size_t size, bool extended) {
    static radio::rs41::Calibration calibration;  // pieces gather across inputs, as on air
    const size_t length = extended ? radio::rs41::kExtendedLength : radio::rs41::kStandardLength;
    std::vector<uint8_t> frame(length, 0);
    for (size_t i = 0; i < size && i < length; ++i) frame[i] = data[i];
    radio::rs41::readBlocks(frame.data(), length, calibration);
}

void readSymbols(const uint8_t* data, size_t size) {
    radio::rs41::FrameReader reader({}, checkLine);
    std::vector<float> soft;
    for (size_t i = 0; i < size; ++i) soft.push_back(static_cast<int8_t>(data[i]) / 32.0f);
    reader.push(soft.data(), soft.size(), {});
    reader.end({});
    reader.decode(soft.data(), soft.size(), -1.0f, {});
}

void readInput(uint8_t how, const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    copy.push_back(0);
    std::FILE* in = fmemopen(copy.data(), size ? size : 1, "rb");
    if (!in) return;
    if (size == 0) std::fgetc(in);
    radio::dsp::InputFormat format;
    format.iq = how & 1;
    format.format = (how >> 1) % 3 == 0   ? radio::dsp::SampleFormat::S16
                    : (how >> 1) % 3 == 1 ? radio::dsp::SampleFormat::U8
                                          : radio::dsp::SampleFormat::F32;
    format.rate = (how & 8) ? 250000 : 48000;
    radio::dsp::SampleReader reader(in, format);
    std::string error;
    if (reader.open(error)) {
        radio::Options options;
        const radio::Kind* kind = radio::findKind("rs41");
        auto sink = kind->makeReader(options, checkLine);
        radio::runSignalPath(reader, kind->shape, std::nullopt, *sink);
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        std::abort();
    }
    std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    switch (data[0] % 3) {
        case 0:
            readFrame(data + 2, size - 2, data[1] & 1);
            break;
        case 1:
            readSymbols(data + 1, size - 1);
            break;
        default:
            readInput(data[1], data + 2, size - 2);
            break;
    }
    return 0;
}

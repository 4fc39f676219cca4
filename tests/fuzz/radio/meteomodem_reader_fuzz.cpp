// The M10 and M20 readers on fuzzed bytes. The first byte chooses what the rest is:
//   0: an M10 frame, 1: an M20 frame (filled with zeros to its length; the check is taken as
//      the bytes say, or computed when the second byte is odd, so the fields get read);
//   2, 3: soft chips (signed bytes) for the M10's or the M20's header search and frames.
// Nothing may crash, hang or leak; every frame printed must make one JSON object on one line.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "radio/m10/checksum.h"
#include "radio/m10/chip_reader.h"
#include "radio/m10/frame_sink.h"

namespace {

using radio::meteomodem::ChipReader;

void check(const radio::meteomodem::Telemetry& t) {
    const std::string line = radio::meteomodem::json_line(t, 403.0, 800.0);
    if (line.front() != '{' || line.back() != '}' || line.find('\n') != std::string::npos ||
        std::fabs(t.lat) > 90 || t.time.second >= 61) {
        std::fprintf(stderr, "impossible frame: %s\n", line.c_str());
        std::abort();
    }
}

void readFrame(bool m20, bool seal, const uint8_t* data, size_t size) {
    const size_t length =
        m20 ? radio::meteomodem::kM20FrameBytes : radio::meteomodem::kM10FrameBytes;
    std::vector<uint8_t> frame(length, 0);
    for (size_t i = 0; i < size && i < length; ++i) frame[i] = data[i];
    if (seal) {
        const uint8_t* start = m20 ? radio::meteomodem::kM20Start : radio::meteomodem::kM10Start;
        frame[0] = start[0];
        frame[1] = start[1];
        const uint16_t check = radio::meteomodem::frame_check(frame.data(), length - 2);
        frame[length - 2] = check >> 8;
        frame[length - 1] = check & 0xff;
    }
    const auto t =
        m20 ? radio::meteomodem::read_m20(frame.data()) : radio::meteomodem::read_m10(frame.data());
    if (t) check(*t);
}

void readChips(bool m20, const uint8_t* data, size_t size) {
    ChipReader reader(m20 ? ChipReader::Model::kM20 : ChipReader::Model::kM10, check);
    std::vector<float> chips;
    for (size_t i = 0; i < size; ++i) chips.push_back(static_cast<int8_t>(data[i]) / 32.0f);
    reader.push(chips.data(), chips.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int how = data[0] % 4;
    if (how < 2)
        readFrame(how == 1, data[1] & 1, data + 2, size - 2);
    else
        readChips(how == 3, data + 1, size - 1);
    return 0;
}

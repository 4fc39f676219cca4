// The DFM reader on fuzzed bytes. The first byte chooses what the rest is:
//   0: frames' bits after the header (one bit a byte's lowest), read in turn into seconds;
//   1: soft chips (signed bytes) for the header search, the Manchester pairs and the blocks.
// Nothing may crash, hang or leak; every second printed must make one JSON object on one line,
// with a date and a position that can be.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "radio/dfm/chip_reader.h"
#include "radio/dfm/frame_sink.h"

namespace {

void check(const radio::dfm::Telemetry& t) {
    const std::string line = radio::dfm::json_line(t, 403.0, -1200.0);
    if (line.front() != '{' || line.back() != '}' || line.find('\n') != std::string::npos ||
        std::fabs(t.lat) > 90 || std::fabs(t.lon) > 180 || t.month < 1 || t.month > 12 ||
        t.second >= 60) {
        std::fprintf(stderr, "impossible second: %s\n", line.c_str());
        std::abort();
    }
}

void readBits(const uint8_t* data, size_t size) {
    radio::dfm::TelemetryReader reader;
    std::vector<uint8_t> body(radio::dfm::kBodyBits);
    for (size_t at = 0; at + body.size() <= size; at += body.size()) {
        for (size_t i = 0; i < body.size(); ++i) body[i] = data[at + i] & 1;
        if (auto t = reader.read(radio::dfm::read_blocks(body.data()))) check(*t);
    }
}

void readChips(const uint8_t* data, size_t size) {
    radio::dfm::ChipReader reader(check);
    std::vector<float> chips;
    for (size_t i = 0; i < size; ++i) chips.push_back(static_cast<int8_t>(data[i]) / 32.0f);
    reader.push(chips.data(), chips.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2 == 0)
        readBits(data + 1, size - 1);
    else
        readChips(data + 1, size - 1);
    return 0;
}

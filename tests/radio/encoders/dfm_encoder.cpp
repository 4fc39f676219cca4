#include "tests/radio/encoders/dfm_encoder.h"

#include "radio/dfm/hamming.h"

namespace radio::test {
namespace {

void push_number(std::vector<uint8_t>& bits, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
}

// Codes nibbles (the first sent first) into a block's interleaved bits.
void push_block(std::vector<uint8_t>& bits, const std::vector<uint8_t>& nibbles) {
    std::vector<uint8_t> plain;
    for (uint8_t nibble : nibbles) push_number(plain, dfm::hamming_encode(nibble), 8);
    std::vector<uint8_t> sent(plain.size());
    dfm::interleave(plain.data(), nibbles.size(), sent.data());
    bits.insert(bits.end(), sent.begin(), sent.end());
}

std::vector<uint8_t> nibbles_of(uint64_t value, int count) {
    std::vector<uint8_t> nibbles(count);
    for (int i = 0; i < count; ++i) nibbles[i] = (value >> (4 * (count - 1 - i))) & 0x0f;
    return nibbles;
}

}  // namespace

std::vector<dfm::DataBlock> dfm_data_blocks(const DfmSecond& s) {
    auto pair = [](uint32_t high, uint16_t low) { return uint64_t{high} << 16 | low; };
    const uint64_t date = uint64_t(s.year) << 36 | uint64_t(s.month) << 32 | uint64_t(s.day) << 27 |
                          uint64_t(s.hour) << 22 | uint64_t(s.minute) << 16;
    return {
        {0x0, uint64_t(s.counter & 0xff) << 16},
        {0x1, pair(s.satellites, static_cast<uint16_t>(s.milliseconds))},
        {0x2, pair(static_cast<uint32_t>(s.lat), s.vel_h)},
        {0x3, pair(static_cast<uint32_t>(s.lon), s.heading)},
        {0x4, pair(static_cast<uint32_t>(s.alt), static_cast<uint16_t>(s.vel_v))},
        {0x5, 0},
        {0x6, 0},
        {0x7, 0},
        {0x8, date},
        {0xf, 0},
    };
}

std::vector<uint8_t> dfm_frame_bits(const dfm::ConfigBlock& config, const dfm::DataBlock& first,
                                    const dfm::DataBlock& second) {
    std::vector<uint8_t> bits;
    push_number(bits, dfm::kHeader, 16);
    auto config_nibbles = nibbles_of(config.value, 6);
    config_nibbles.insert(config_nibbles.begin(), config.channel);
    push_block(bits, config_nibbles);
    for (const auto& data : {first, second}) {
        auto nibbles = nibbles_of(data.value, 12);
        nibbles.push_back(data.type);
        push_block(bits, nibbles);
    }
    return bits;
}

std::vector<std::vector<uint8_t>> dfm_frames(const std::vector<dfm::ConfigBlock>& configs,
                                             const std::vector<dfm::DataBlock>& data) {
    std::vector<std::vector<uint8_t>> frames;
    const size_t count = (data.size() + 1) / 2;
    for (size_t i = 0; i < count; ++i)
        frames.push_back(dfm_frame_bits(configs[i % configs.size()], data[(2 * i) % data.size()],
                                        data[(2 * i + 1) % data.size()]));
    return frames;
}

std::vector<dfm::ConfigBlock> dfm_config_cycle(int serial_channel,
                                               const std::vector<uint32_t>& serial_values,
                                               const uint32_t measurements[6]) {
    std::vector<dfm::ConfigBlock> cycle;
    size_t serial_index = 0;
    for (int channel = 2; channel <= serial_channel; ++channel) {
        cycle.push_back({0, measurements[0]});
        cycle.push_back({1, measurements[1]});
        uint32_t value = channel < 6 ? measurements[channel] : 0;
        if (channel == serial_channel) value = serial_values[serial_index++ % serial_values.size()];
        cycle.push_back({static_cast<uint8_t>(channel), value});
    }
    // Every further serial value takes another round of the top channel.
    for (; serial_index < serial_values.size(); ++serial_index)
        cycle.push_back({static_cast<uint8_t>(serial_channel), serial_values[serial_index]});
    return cycle;
}

std::vector<uint8_t> manchester_encode(const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> chips;
    chips.reserve(2 * bits.size());
    for (uint8_t bit : bits) {
        chips.push_back(bit ? 1 : 0);
        chips.push_back(bit ? 0 : 1);
    }
    return chips;
}

}  // namespace radio::test

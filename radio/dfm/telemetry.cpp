#include "radio/dfm/telemetry.h"

#include <bitset>
#include <cmath>

namespace radio::dfm {
namespace {

constexpr int kFirstSerialChannel = 0x6;
constexpr int kLastSerialChannel = 0xd;

int32_t signed_bits(uint64_t value, int bits) {
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int32_t>(static_cast<int64_t>((value ^ sign) - sign));
}

// A measurement channel's value: a 4-bit exponent and a 20-bit mantissa, mantissa / 2^exponent.
double measurement(uint32_t value) {
    return std::ldexp(static_cast<double>(value & 0xfffff), -static_cast<int>(value >> 20));
}

bool valid_date(int year, int month, int day, int hour, int minute) {
    return year >= 2000 && year <= 2100 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
           hour <= 23 && minute <= 59;
}

}  // namespace

std::optional<Telemetry> TelemetryReader::read(const Blocks& blocks) {
    if (blocks.config) read_config(*blocks.config);
    std::optional<Telemetry> out;
    gps_.corrected_bits += blocks.corrected_bits;
    for (const auto& data : blocks.data) {
        if (!data) continue;
        if (auto second = read_data(*data)) out = second;
    }
    return out;
}

void TelemetryReader::read_config(const ConfigBlock& config) {
    const uint8_t channel = config.channel & 0x0f;
    ++seen_[channel];
    repeated_[channel] = last_[channel] == config.value;
    last_[channel] = config.value;
    // The serial's channels (above 6) send "c aaaa b": b = 0 for the high half, 1 for the low.
    // A half counts once it came twice alike: a block that passed its code by chance does not.
    const uint16_t half = static_cast<uint16_t>(config.value >> 4);
    const uint32_t which = config.value & 0x0f;
    if (which > 1) return;
    Half& h = which == 0 ? high_[channel] : low_[channel];
    if (h.candidate == half) h.confirmed = half;
    h.candidate = half;
}

std::optional<Telemetry> TelemetryReader::read_data(const DataBlock& data) {
    // A second's blocks come in the order of their types: a type no higher than the one before
    // starts another second, and what was gathered (its date lost) must not mix into it.
    if (last_type_ && data.type <= *last_type_) gps_ = Gps{};
    last_type_ = data.type;
    const uint64_t v = data.value;
    const uint32_t high32 = static_cast<uint32_t>(v >> 16);
    const uint16_t low16 = static_cast<uint16_t>(v & 0xffff);
    switch (data.type) {
        case kCounter:
            gps_.counter = static_cast<int>((v >> 16) & 0xff);
            break;
        case kTime:
            gps_.satellites = high32;
            gps_.milliseconds = low16;
            break;
        case kLatitude:
            gps_.lat = signed_bits(high32, 32) * 1e-7;
            gps_.vel_h = low16 * 0.01;
            break;
        case kLongitude:
            gps_.lon = signed_bits(high32, 32) * 1e-7;
            gps_.heading = low16 * 0.01;
            break;
        case kAltitude:
            gps_.alt = signed_bits(high32, 32) * 0.01;
            gps_.vel_v = signed_bits(low16, 16) * 0.01;
            break;
        case kDate: {
            // The date closes a second: what came before it belongs to that second only.
            const Gps gps = gps_;
            gps_ = Gps{};
            if (!gps.milliseconds || !gps.lat || !gps.lon || !gps.alt) return std::nullopt;
            Telemetry t;
            t.year = static_cast<int>(v >> 36);
            t.month = static_cast<int>((v >> 32) & 0x0f);
            t.day = static_cast<int>((v >> 27) & 0x1f);
            t.hour = static_cast<int>((v >> 22) & 0x1f);
            t.minute = static_cast<int>((v >> 16) & 0x3f);
            if (!valid_date(t.year, t.month, t.day, t.hour, t.minute)) return std::nullopt;
            if (*gps.milliseconds >= 60000) return std::nullopt;
            if (std::fabs(*gps.lat) > 90 || std::fabs(*gps.lon) > 180) return std::nullopt;
            if (*gps.heading >= 360) return std::nullopt;
            t.second = *gps.milliseconds / 1000.0;
            t.frame = gps.counter.value_or(0);
            t.lat = *gps.lat;
            t.lon = *gps.lon;
            t.alt = *gps.alt;
            t.vel_h = gps.vel_h.value_or(0);
            t.heading = gps.heading.value_or(0);
            t.vel_v = gps.vel_v.value_or(0);
            t.sats = static_cast<int>(std::bitset<32>(gps.satellites.value_or(0)).count());
            t.corrected_bits = gps.corrected_bits;
            t.serial = serial();
            t.subtype = subtype();
            t.temp = temperature();
            return t;
        }
        default:
            break;
    }
    return std::nullopt;
}

// The highest channel heard twice: each comes round every few seconds, so a higher one would
// have shown by then. Channels above 0xd are not sent by any model known.
int TelemetryReader::serial_channel() const {
    for (int channel = kLastSerialChannel; channel >= kFirstSerialChannel; --channel) {
        if (seen_[channel] < 2) continue;
        return channel == 0x6 || channel == 0x7 || channel >= 0xa ? channel : -1;
    }
    return -1;
}

std::optional<std::string> TelemetryReader::serial() const {
    const int channel = serial_channel();
    if (channel < 0) return std::nullopt;
    if (channel == kFirstSerialChannel) {
        // Six decimal digits, one a nibble, the same twice in a row.
        if (!repeated_[channel]) return std::nullopt;
        const uint32_t digits = *last_[channel];
        uint32_t number = 0;
        for (int shift = 20; shift >= 0; shift -= 4) {
            const uint32_t digit = (digits >> shift) & 0x0f;
            if (digit > 9) return std::nullopt;
            number = number * 10 + digit;
        }
        return "DFM-" + std::to_string(number);
    }
    const auto& high = high_[channel].confirmed;
    const auto& low = low_[channel].confirmed;
    if (!high || !low) return std::nullopt;
    return "DFM-" + std::to_string(uint32_t{*high} << 16 | *low);
}

std::optional<std::string> TelemetryReader::subtype() const {
    switch (serial_channel()) {
        case 0x6:
            return "DFM06";
        case 0x7:
            return "PS15";
        case 0xa:
            return "DFM09";
        case 0xb:
            return "DFM17";
        case 0xc:
            return "DFM09P";
        case 0xd:
            return "DFM17";
        default:
            return std::nullopt;
    }
}

// Channel 0 measures the thermistor in series with a reference resistor, channel 3 the
// reference alone and channel 4 a fixed 220 kOhm: (f0 - f3) / f4 = R / 220 kOhm. The thermistor
// is an NTC of 5 kOhm at 25 °C with B = 3450 K.
std::optional<double> TelemetryReader::temperature() const {
    if (serial_channel() < 0 || !last_[0] || !last_[3] || !last_[4]) return std::nullopt;
    const double f0 = measurement(*last_[0]), f3 = measurement(*last_[3]);
    const double f4 = measurement(*last_[4]);
    if (f4 <= 0 || f0 <= f3) return std::nullopt;
    const double resistance = 220e3 * (f0 - f3) / f4;
    const double kelvin = 1.0 / (1.0 / 298.15 + std::log(resistance / 5e3) / 3450.0);
    const double celsius = kelvin - 273.15;
    if (!(celsius > -100 && celsius < 60)) return std::nullopt;
    return celsius;
}

}  // namespace radio::dfm

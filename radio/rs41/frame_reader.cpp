#include "radio/rs41/frame_reader.h"

#include <algorithm>
#include <cmath>

#include "radio/json_line.h"
#include "radio/rs41/crc16.h"
#include "radio/rs41/frame_content.h"
#include "radio/rs41/frame_layout.h"
#include "radio/rs41/scrambler.h"

namespace radio::rs41 {
namespace {

constexpr size_t kStandardSymbols = (kStandardLength - kHeaderLength) * 8;
constexpr size_t kExtendedSymbols = (kExtendedLength - kHeaderLength) * 8;
constexpr size_t kMaxOpen = 3;  // candidate frames gathered at once (noise makes false headers)

// The bytes every standard frame of a sonde that sends position holds in the same place: the
// frame type, each block's type and length, and the closing empty block (its zeros and their CRC).
struct KnownByte {
    uint16_t at;
    uint8_t value;
};
std::vector<KnownByte> standardLayout() {
    std::vector<KnownByte> known = {{kTypeOffset, kStandardType}};
    const std::pair<uint8_t, uint8_t> blocks[] = {
        {kStatusBlock, 0x28}, {kMeasurementBlock, 0x2A}, {kGpsInfoBlock, 0x1E},
        {kGpsRawBlock, 0x59}, {kGpsPositionBlock, 0x15}, {kEmptyBlock, 0x11}};
    uint16_t at = kBlocksOffset;
    for (const auto& [id, len] : blocks) {
        known.push_back({at, id});
        known.push_back({static_cast<uint16_t>(at + 1), len});
        at = static_cast<uint16_t>(at + 4 + len);
    }
    const uint8_t zeros[0x11] = {};
    const uint16_t crc = crc16(zeros, sizeof zeros);
    const uint16_t empty = static_cast<uint16_t>(kStandardLength - 4 - sizeof zeros);
    for (uint16_t i = 0; i < sizeof zeros; ++i)
        known.push_back({static_cast<uint16_t>(empty + 2 + i), 0});
    known.push_back({static_cast<uint16_t>(kStandardLength - 2), static_cast<uint8_t>(crc & 0xFF)});
    known.push_back({static_cast<uint16_t>(kStandardLength - 1), static_cast<uint8_t>(crc >> 8)});
    return known;
}

std::string lineFor(const FrameContent& c, const FrameReader::Settings& s, const SignalInfo& info,
                    double snr, int corrected) {
    JsonLine j;
    j.text("type", "RS41");
    if (c.subtype) j.text("subtype", *c.subtype);
    j.text("serial", *c.serial).integer("frame", *c.frame);
    if (c.datetime) j.text("datetime", *c.datetime);
    if (c.position && !c.encrypted) {
        j.number("lat", c.position->lat, 5).number("lon", c.position->lon, 5);
        j.number("alt", c.position->alt, 2);
    }
    if (c.motion && !c.encrypted) {
        j.number("vel_h", c.motion->vel_h, 2).number("heading", c.motion->heading, 1);
        j.number("vel_v", c.motion->vel_v, 2);
    }
    if (c.sats && !c.encrypted) j.integer("sats", *c.sats);
    if (c.batt) j.number("batt", *c.batt, 1);
    if (c.temp) j.number("temp", *c.temp, 1);
    if (c.humidity) j.number("humidity", *c.humidity, 1);
    if (c.burst_timer) j.integer("burst_timer", *c.burst_timer);
    if (c.encrypted) j.boolean("encrypted", true);
    if (s.freq_mhz) j.number("freq", *s.freq_mhz, 4);
    j.number("snr", snr, 1);
    if (info.f_error_hz) j.number("f_error_hz", *info.f_error_hz, 0);
    if (corrected >= 0) j.integer("rs_errors", corrected);
    if (c.aux) j.text("aux", *c.aux);
    return j.str();
}

// The ratio of the symbols' mean size to their spread, in dB.
double softSnr(const float* soft, size_t n) {
    double sum = 0.0, sq = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double a = std::fabs(soft[i]);
        sum += a;
        sq += a * a;
    }
    const double mean = sum / n, var = sq / n - mean * mean;
    return var > 1e-9 ? 10.0 * std::log10(mean * mean / var) : 99.0;
}

}  // namespace

FrameReader::FrameReader(Settings settings, std::function<void(const std::string&)> emit)
    : s_(settings),
      emit_(std::move(emit)),
      header_(dsp::HeaderCorrelator::bitsLsbFirst(kHeader.data(), kHeader.size()),
              settings.header_threshold) {}

bool FrameReader::locked() const {
    return any_frame_ && symbols_ - last_frame_at_ < static_cast<uint64_t>(3 * kBaud);
}

void FrameReader::push(const float* soft, size_t n, const SignalInfo& info) {
    for (size_t i = 0; i < n; ++i) {
        ++symbols_;
        for (auto& c : open_) c.soft.push_back(soft[i]);
        if (header_.push(soft[i])) {
            // The peak was one symbol back: this symbol is the frame's first after the header.
            Collector c{{soft[i]}, header_.score()};
            if (open_.size() == kMaxOpen) {
                auto weakest = std::min_element(open_.begin(), open_.end(), [](auto& a, auto& b) {
                    return std::fabs(a.score) < std::fabs(b.score);
                });
                if (std::fabs(weakest->score) < std::fabs(c.score)) *weakest = std::move(c);
            } else {
                open_.push_back(std::move(c));
            }
        }
        for (size_t k = 0; k < open_.size();) {
            if (open_[k].soft.size() >= kExtendedSymbols) {
                finish(open_[k], info);
                open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
    }
}

int FrameReader::correctWithLayout(uint8_t* frame, const float* reliability) const {
    // A frame too damaged on its own may still be corrected once the bytes its layout fixes are
    // put in: each one right is an error less for the code. The CRCs still judge every block.
    static const std::vector<KnownByte> known = standardLayout();
    uint8_t trial[kStandardLength];
    float sure[kStandardLength];
    std::copy(frame, frame + kStandardLength, trial);
    std::copy(reliability, reliability + kStandardLength, sure);
    for (const KnownByte& k : known) {
        trial[k.at] = k.value;
        sure[k.at] = 1e9f;
    }
    const int corrected = code_.correct(trial, kStandardLength, sure);
    if (corrected >= 0) std::copy(trial, trial + kStandardLength, frame);
    return corrected;
}

void FrameReader::end(const SignalInfo& info) {
    for (auto& c : open_) finish(c, info);
    open_.clear();
}

void FrameReader::finish(Collector& c, const SignalInfo& info) {
    if (decode(c.soft.data(), c.soft.size(), c.score < 0 ? -1.0f : 1.0f, info)) {
        last_frame_at_ = symbols_;
        any_frame_ = true;
    }
}

bool FrameReader::decode(const float* soft, size_t n, float sign, const SignalInfo& info) {
    if (n < kStandardSymbols) return false;
    uint8_t frame[kExtendedLength] = {};
    float reliability[kExtendedLength];
    std::copy(kHeader.begin(), kHeader.end(), frame);
    std::fill(reliability, reliability + kHeaderLength, 1e9f);
    const size_t bytes = std::min(kExtendedLength, kHeaderLength + n / 8);
    for (size_t i = kHeaderLength; i < bytes; ++i) {
        uint8_t b = 0;
        float least = 1e9f;
        for (int bit = 0; bit < 8; ++bit) {
            const float v = soft[(i - kHeaderLength) * 8 + bit] * sign;
            if (v > 0) b |= static_cast<uint8_t>(1 << bit);
            least = std::min(least, std::fabs(v));
        }
        frame[i] = b;
        reliability[i] = least;
    }
    applyMask(frame, bytes);
    // The type byte says standard or extended, unless it is itself damaged: then both are tried.
    const bool maybe_extended = bytes == kExtendedLength && frame[kTypeOffset] != kStandardType;
    const bool maybe_standard = frame[kTypeOffset] != kExtendedType || !maybe_extended;
    size_t length = maybe_standard ? kStandardLength : kExtendedLength;
    int corrected = code_.correct(frame, length, reliability);
    if (corrected < 0 && maybe_standard && maybe_extended) {
        corrected = code_.correct(frame, kExtendedLength, reliability);
        if (corrected >= 0) length = kExtendedLength;
    }
    if (corrected < 0 && maybe_standard) corrected = correctWithLayout(frame, reliability);
    const FrameContent content = readBlocks(frame, length, calibration_);
    if (!content.serial || !content.frame) return false;
    // Two candidates may hold the same frame: it is printed once.
    if (*content.serial == last_serial_ && *content.frame == last_number_) return true;
    last_serial_ = *content.serial;
    last_number_ = *content.frame;
    emit_(lineFor(content, s_, info, softSnr(soft, std::min(n, length * 8 - 64)), corrected));
    return true;
}

}  // namespace radio::rs41

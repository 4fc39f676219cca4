#include "receiver/scan/scanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "childpipe.h"
#include "receiver/radio_command.h"
#include "receiver/record.h"
#include "receiver/scan/peaks.h"
#include "receiver/scan/scan_files.h"

namespace {

// Lines of rtl_power taken in one turn: a pass of 50000 bins is a few
// dozen rows.
constexpr int kLinesPerTurn = 50;
// A pass that has not ended by then is stuck (a stick gone from the bus).
constexpr std::time_t kPassSlackSeconds = 60;
// After a failed pass the stick waits before the next, longer each time.
constexpr std::time_t kFirstRetrySeconds = 10;
constexpr std::time_t kLongestRetrySeconds = 600;

std::string mhz_text(double mhz) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.3f", mhz);
    return buf;
}

}  // namespace

std::string power_command(const ScanConfig& scan, const std::string& device) {
    const auto hz = [](double mhz) { return std::to_string(std::llround(mhz * 1e6)); };
    char gain[32] = "";
    if (scan.gain_db) std::snprintf(gain, sizeof(gain), " -g %.1f", *scan.gain_db);
    return "rtl_power -d " + device + " -p " + std::to_string(scan.ppm) + gain + " -f " +
           hz(scan.low_mhz) + ":" + hz(scan.high_mhz) + ":" +
           std::to_string(std::llround(scan.step_khz * 1000)) + " -i " +
           std::to_string(scan.dwell_s) + " -1 -";
}

struct Scanner::Stick {
    std::string device;
    ChildPipe power;
    bool sweeping = false;
    std::time_t pass_started = 0;
    std::time_t next_pass = 0;
    std::time_t retry_s = kFirstRetrySeconds;
    long failures = 0;
    bool decoding = false;
    PowerPass pass;
    std::string last_other;  // rtl_power's last line that was no row
    Stick(std::string d, double low, double high) : device(std::move(d)), pass(low, high) {}
};

struct Scanner::Decoding {
    std::string name;
    Stick* stick;
    double mhz;
    std::time_t last_frame;
};

Scanner::Scanner(const ScanConfig& config, const std::vector<ChannelConfig>& fixed_channels,
                 const std::string& station_dir, Receiver& receiver, const StationLog& log,
                 OffsetCache& offsets)
    : config_(config),
      data_dir_(station_dir + "/data"),
      receiver_(receiver),
      log_(log),
      offsets_(offsets) {
    std::vector<std::string> taken;
    for (const auto& ch : fixed_channels) {
        fixed_mhz_.push_back(ch.mhz);
        if (!ch.decoder.empty()) taken.push_back(ch.device);
        int n = 0;
        const auto [end, ec] = std::from_chars(ch.name.data(), ch.name.data() + ch.name.size(), n);
        if (ec == std::errc() && end == ch.name.data() + ch.name.size())
            first_name_ = std::max(first_name_, n + 1);
    }
    for (const auto& device : config_.devices) {
        if (std::find(taken.begin(), taken.end(), device) != taken.end()) {
            log_.write("scan: stick " + device + " is a channel's in config.ini, not scanned");
            continue;
        }
        sticks_.push_back(std::make_unique<Stick>(device, config_.low_mhz, config_.high_mhz));
    }
    if (config_.max_channels == 0) config_.max_channels = static_cast<int>(sticks_.size());
    if (sticks_.empty())
        log_.write("scan: no stick left to scan (every one in [scan] devices is a channel's)");
    else
        log_.write("scan: " + mhz_text(config_.low_mhz) + " to " + mhz_text(config_.high_mhz) +
                   " MHz on " + std::to_string(sticks_.size()) + " sticks, up to " +
                   std::to_string(config_.max_channels) + " decoders");
}

Scanner::~Scanner() {
    stop();
}

void Scanner::stop() {
    for (auto& s : sticks_) s->power.stop();
}

void Scanner::turn(std::time_t now) {
    check_decodings(now);
    Stick* sweeper = nullptr;
    for (auto& s : sticks_)
        if (s->sweeping) sweeper = s.get();
    // One stick sweeps at a time; the others wait for a peak to decode.
    if (!sweeper)
        for (auto& s : sticks_)
            if (!s->decoding && now >= s->next_pass) {
                sweeper = s.get();
                break;
            }
    if (sweeper) sweep(*sweeper, now);
}

void Scanner::sweep(Stick& stick, std::time_t now) {
    if (!stick.sweeping) {
        stick.pass.clear();
        stick.last_other.clear();
        stick.sweeping = stick.power.start(power_command(config_, stick.device));
        stick.pass_started = now;
        if (!stick.sweeping) pass_failed(stick, now, "rtl_power could not be started");
        return;
    }
    for (int n = 0; n < kLinesPerTurn; ++n) {
        const auto line = stick.power.readLine();
        if (line) {
            if (!stick.pass.take(*line) && !line->empty()) stick.last_other = *line;
            continue;
        }
        if (stick.power.isRunning()) {
            if (now - stick.pass_started > config_.dwell_s + kPassSlackSeconds) {
                stick.power.stop();
                stick.sweeping = false;
                pass_failed(stick, now, "rtl_power did not end its pass");
            }
            return;
        }
        end_pass(stick, now);
        return;
    }
}

void Scanner::end_pass(Stick& stick, std::time_t now) {
    // What the pipe still holds was read above; a last line without a line
    // feed comes now.
    while (const auto line = stick.power.readLine())
        if (!stick.pass.take(*line) && !line->empty()) stick.last_other = *line;
    stick.power.stop();
    stick.sweeping = false;
    if (stick.pass.empty()) {
        pass_failed(stick, now,
                    stick.last_other.empty() ? "rtl_power ended without a spectrum"
                                             : "rtl_power: " + log_quote(stick.last_other));
        return;
    }
    if (stick.failures > 0) log_.write("scan: stick " + stick.device + " sweeps again");
    stick.failures = 0;
    stick.retry_s = kFirstRetrySeconds;
    stick.next_pass = now;
    take_pass(stick, stick.pass.spectrum(), now);
}

void Scanner::pass_failed(Stick& stick, std::time_t now, const std::string& why) {
    if (worth_logging(++stick.failures))
        log_.write("scan: stick " + stick.device + ": " + why + " (" +
                   std::to_string(stick.failures) + " failed passes; next in " +
                   std::to_string(stick.retry_s) + " s)");
    stick.next_pass = now + stick.retry_s;
    stick.retry_s = std::min(stick.retry_s * 2, kLongestRetrySeconds);
}

std::vector<double> Scanner::decoded_mhz() const {
    std::vector<double> out = fixed_mhz_;
    for (const auto& d : decodings_) out.push_back(d.mhz);
    return out;
}

void Scanner::take_pass(Stick& sweeper, const std::vector<SpectrumPoint>& spectrum,
                        std::time_t now) {
    const double floor = noise_floor(spectrum);
    auto peaks =
        find_peaks(spectrum, floor, config_.threshold_db, config_.ignore_mhz, decoded_mhz());
    if (!replace_file(data_dir_ + "/scan_spectrum.json", spectrum_json(spectrum, now)) ||
        !replace_file(data_dir_ + "/scan_peaks.json",
                      peaks_json(peaks, floor + config_.threshold_db, now)))
        log_.write("scan: cannot write the spectrum files in " + data_dir_);
    // The strongest first; the scanning stick takes one only when no other
    // stick is free.
    std::sort(peaks.begin(), peaks.end(),
              [](const SpectrumPoint& a, const SpectrumPoint& b) { return a.db > b.db; });
    for (const auto& peak : peaks) {
        if (static_cast<int>(decodings_.size()) >= config_.max_channels) return;
        if (recently_quiet(peak.mhz, now)) continue;
        Stick* free = nullptr;
        for (auto& s : sticks_)
            if (!s->decoding && s.get() != &sweeper) {
                free = s.get();
                break;
            }
        if (!free && !sweeper.decoding) free = &sweeper;
        if (!free) return;
        start_decoding(*free, peak, floor, now);
    }
}

void Scanner::start_decoding(Stick& stick, const SpectrumPoint& peak, double floor,
                             std::time_t now) {
    ChannelConfig ch;
    ch.name = free_channel_name();
    // To the kHz: the decoder finds the carrier within its band by itself.
    ch.mhz = std::round(peak.mhz * 1000) / 1000;
    ch.decoder = "auto";
    ch.device = stick.device;
    ch.ppm = config_.ppm;
    ch.gain_db = config_.gain_db;
    ch.correction_hz = offsets_.correction_hz(stick.device, ch.mhz);
    ch.command = radio_command(ch.decoder, ch.device, ch.ppm, ch.gain_db, ch.mhz, ch.correction_hz);
    char level[32];
    std::snprintf(level, sizeof(level), "%.1f", peak.db - floor);
    log_.write(
        "scan: carrier at " + mhz_text(ch.mhz) + " MHz, " + level +
        " dB above the noise floor: decoding it on stick " + stick.device +
        (ch.correction_hz ? " (tuned " + std::to_string(ch.correction_hz) + " Hz off)" : ""));
    stick.decoding = true;
    decodings_.push_back({ch.name, &stick, ch.mhz, now});
    if (!receiver_.start_channel(ch)) {
        stick.decoding = false;
        decodings_.pop_back();
        receiver_.stop_channel(ch.name, "not started");
    }
}

void Scanner::on_frame(const ChannelConfig& channel, std::time_t now) {
    for (auto& d : decodings_)
        if (d.name == channel.name) d.last_frame = now;
}

void Scanner::check_decodings(std::time_t now) {
    const auto quiet_s = static_cast<std::time_t>(std::llround(config_.quiet_min * 60));
    quiet_.erase(std::remove_if(quiet_.begin(), quiet_.end(),
                                [now](const Quiet& q) { return q.until <= now; }),
                 quiet_.end());
    for (auto it = decodings_.begin(); it != decodings_.end();) {
        const bool running = receiver_.channel_running(it->name);
        if (running && now - it->last_frame < quiet_s) {
            ++it;
            continue;
        }
        char minutes[32];
        std::snprintf(minutes, sizeof(minutes), "%g", config_.quiet_min);
        receiver_.stop_channel(it->name, std::string("no frame for ") + minutes + " min");
        offsets_.finish(it->name, now);
        // A carrier that gave nothing (interference, or a sonde on the
        // ground) is passed over for as long again.
        quiet_.push_back({it->mhz, now + quiet_s});
        it->stick->decoding = false;
        it->stick->next_pass = now;
        it = decodings_.erase(it);
    }
}

bool Scanner::recently_quiet(double mhz, std::time_t now) const {
    for (const auto& q : quiet_)
        if (q.until > now && same_carrier(q.mhz, mhz)) return true;
    return false;
}

std::string Scanner::free_channel_name() const {
    for (int n = first_name_;; ++n) {
        const std::string name = std::to_string(n);
        bool used = false;
        for (const auto& d : decodings_) used = used || d.name == name;
        if (!used) return name;
    }
}

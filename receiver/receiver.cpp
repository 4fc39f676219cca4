#include "receiver/receiver.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "childpipe.h"
#include "receiver/record.h"
#include "receiver/sonde_logs.h"

namespace {

// Lines taken from one channel before the next gets its turn.
constexpr int kLinesPerTurn = 100;
// Pause of the loop when no channel had anything to read: a decoder prints
// a frame a second or so, and a pipe holds 64 KiB meanwhile.
constexpr long kIdleNanoseconds = 50 * 1000 * 1000;
// A decoder line longer than this is no frame: a decoder that prints without
// line feeds must not grow the receiver's memory without end.
constexpr std::size_t kMaxLineBytes = 1 << 20;

std::string mhz_text(double mhz) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.3f", mhz);
    return buf;
}

}  // namespace

ChannelLines::ChannelLines(ChannelConfig config, std::string sondes_dir, RecordFiles& files,
                           const StationLog& log, const std::vector<FrameHandler>& handlers)
    : config_(std::move(config)),
      sondes_dir_(std::move(sondes_dir)),
      files_(files),
      log_(log),
      handlers_(handlers) {}

void ChannelLines::take(const std::string& line) {
    if (line.empty()) return;
    std::optional<TelemetryFrame> frame;
    try {
        frame = reader_.parseLine(line, config_.mhz, config_.name);
    } catch (const std::out_of_range&) {
        reject("a number out of range", line);
        return;
    } catch (const std::exception& e) {
        reject(e.what(), line);
        return;
    }
    if (!frame) {
        if (!pending_.keep(line, std::time(nullptr))) last_other_ = line;
        return;
    }
    // Once the serial is known, the frames heard before it go first, under it.
    if (!pending_.empty() && frame->type.find("DFM") != std::string::npos)
        for (const auto& earlier : pending_.release(frame->serial, std::time(nullptr)))
            take(earlier);
    ++frames_;
    // The handlers first: the upload spool then holds every frame the log
    // holds, whenever the receiver is killed.
    for (const auto& handler : handlers_) handler(*frame, config_);
    record(*frame);
}

// A record that cannot be written (a full disk) is lost, and so are the
// following ones until the disk takes them again; decoding goes on.
void ChannelLines::record(const TelemetryFrame& frame) {
    const std::string path = sondes_dir_ + "/" + sonde_file_name(frame.serial);
    if (files_.append(path, sonde_record(frame, config_.mhz))) {
        if (write_failing_)
            log_.write("channel " + config_.name + ": records are written again (" +
                       std::to_string(write_errors_) + " lost)");
        write_failing_ = false;
        return;
    }
    write_failing_ = true;
    if (worth_logging(++write_errors_))
        log_.write("channel " + config_.name + ": cannot append to " + path + ": " +
                   std::strerror(errno) + " (" + std::to_string(write_errors_) + " so far)");
}

void ChannelLines::reject(const std::string& why, const std::string& line) {
    if (worth_logging(++rejected_))
        log_.write("channel " + config_.name + ": line skipped, " + why + " (" +
                   std::to_string(rejected_) + " so far): " + log_quote(line));
}

struct Receiver::Channel {
    Channel(ChannelConfig config, const std::string& sondes_dir, RecordFiles& files,
            const StationLog& log, const std::vector<FrameHandler>& handlers)
        : lines(std::move(config), sondes_dir, files, log, handlers) {}
    const std::string& name() const { return lines.config().name; }

    ChannelLines lines;
    ChildPipe pipe;
    bool open = false;
    std::uint64_t cut_seen = 0;  // the pipe's cut lines already dealt with
};

Receiver::Receiver(const std::string& station_dir, const ReceiverConfig& config)
    : log_(station_dir + "/logs/orva.log"),
      sondes_dir_(station_dir + "/logs/sondes"),
      keep_days_(config.keep_days) {
    for (const auto& channel : config.channels)
        channels_.push_back(
            std::make_unique<Channel>(channel, sondes_dir_, files_, log_, handlers_));
}

Receiver::~Receiver() = default;

bool Receiver::start() {
    log_.write("receiver started (pid " + std::to_string(getpid()) + ", " +
               std::to_string(channels_.size()) + " channels)");
    remove_old_logs();
    bool any = false;
    for (auto& ch : channels_) any = open_channel(*ch) || any;
    return any;
}

bool Receiver::open_channel(Channel& ch) {
    ch.pipe.limitLineLength(kMaxLineBytes);
    ch.open = ch.pipe.start(ch.lines.config().command);
    if (ch.open)
        log_.write("starting decoder channel " + ch.name() + " on " +
                   mhz_text(ch.lines.config().mhz) + " MHz");
    else
        log_.write("decoder channel " + ch.name() +
                   " could not be started: " + std::strerror(errno));
    return ch.open;
}

bool Receiver::start_channel(const ChannelConfig& config) {
    channels_.push_back(std::make_unique<Channel>(config, sondes_dir_, files_, log_, handlers_));
    return open_channel(*channels_.back());
}

void Receiver::stop_channel(const std::string& name, const std::string& why) {
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
        Channel& ch = **it;
        if (ch.name() != name) continue;
        if (ch.open) {
            ch.pipe.stop();
            log_.write("stopping decoder channel " + name + " (" + why + ", " +
                       std::to_string(ch.lines.frames()) + " frames)");
        }
        stopped_frames_ += ch.lines.frames();
        channels_.erase(it);
        return;
    }
}

bool Receiver::channel_running(const std::string& name) const {
    for (const auto& ch : channels_)
        if (ch->name() == name) return ch->open;
    return false;
}

void Receiver::run(const volatile sig_atomic_t& stop_requested) {
    const timespec idle{0, kIdleNanoseconds};
    while (!stop_requested) {
        bool busy = false;
        bool any_open = false;
        for (auto& ch : channels_) {
            if (!ch->open) continue;
            busy = serve(*ch) || busy;
            any_open = any_open || ch->open;
        }
        if (turn_) turn_();
        if (!any_open && !turn_) {
            log_.write("every decoder has ended");
            return;
        }
        remove_old_logs();
        if (!busy) nanosleep(&idle, nullptr);
    }
}

void Receiver::stop() {
    long frames = stopped_frames_;
    for (auto& ch : channels_) {
        frames += ch->lines.frames();
        if (!ch->open) continue;
        ch->pipe.stop();
        ch->open = false;
        log_.write("stopping decoder channel " + ch->name() + " (" +
                   std::to_string(ch->lines.frames()) + " frames)");
    }
    log_.write("receiver stopped (" + std::to_string(frames) + " frames)");
}

// Takes the lines the channel's decoder has ready; true when there were any.
bool Receiver::serve(Channel& ch) {
    for (int n = 0; n < kLinesPerTurn; ++n) {
        auto line = ch.pipe.readLine();
        if (line) {
            take(ch, *line);
            continue;
        }
        if (ch.pipe.isRunning()) return n > 0;
        // The decoder has ended: what it wrote last is still in the pipe.
        while ((line = ch.pipe.readLine())) take(ch, *line);
        ch.pipe.stop();
        ch.open = false;
        if (!ch.lines.last_other().empty())
            log_.write("decoder channel " + ch.name() +
                       " ended: " + log_quote(ch.lines.last_other()));
        log_.write("stopping decoder channel " + ch.name() + " (decoder ended, " +
                   std::to_string(ch.lines.frames()) + " frames)");
        return true;
    }
    return true;
}

// A line the pipe cut at kMaxLineBytes is skipped, with a line in the log the
// first few times and every 100th time after.
void Receiver::take(Channel& ch, const std::string& line) {
    const std::uint64_t cut = ch.pipe.cutLines();
    if (cut == ch.cut_seen) {
        ch.lines.take(line);
        return;
    }
    ch.cut_seen = cut;
    if (worth_logging(static_cast<long>(cut)))
        log_.write("channel " + ch.name() + ": a decoder line longer than " +
                   std::to_string(kMaxLineBytes >> 20) + " MiB skipped, up to its end (" +
                   std::to_string(cut) + " so far)");
}

// At start and once a day.
void Receiver::remove_old_logs() {
    const std::time_t now = std::time(nullptr);
    if (keep_days_ <= 0 || now < next_cleanup_) return;
    next_cleanup_ = now + 86400;
    const int removed = remove_old_sonde_logs(sondes_dir_, keep_days_, now);
    if (removed > 0)
        log_.write("removed " + std::to_string(removed) + " sonde logs not written for " +
                   std::to_string(keep_days_) + " days");
}

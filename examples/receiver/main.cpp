// orva-receiver: runs one decoder per channel and logs every frame they hear.
//
// Each channel's decoder command runs under /bin/sh with ChildPipe; one loop
// reads the lines of all of them without ever waiting on one, parses them
// with the channel's own FrameReader and appends each frame as one JSON
// record to logs/sondes/<serial>.json. The station log logs/orva.log gets a
// "starting decoder channel N" line for each decoder started and a
// "stopping decoder channel N" line for each one stopped or ended. SIGTERM,
// SIGINT and SIGHUP (unless it was ignored at the start, as under nohup)
// stop every decoder and end the program with status 0.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "childpipe.h"
#include "framereader.h"
#include "receiver.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

const char kUsage[] =
    "usage: orva-receiver [-d STATION_DIR] [-p PID_FILE] -c FREQ:COMMAND [-c FREQ:COMMAND ...]\n"
    "  -d STATION_DIR  station directory holding logs/ (default: the current directory)\n"
    "  -p PID_FILE     written with the receiver's pid once every decoder has started,\n"
    "                  removed at exit\n"
    "  -c FREQ:COMMAND one decoder channel: its frequency in MHz and the /bin/sh command\n"
    "                  line of its decoder; channels are numbered 1, 2, ... in this order\n";

// Lines taken from one channel before the next gets its turn.
constexpr int kLinesPerTurn = 100;
// Pause of the loop when no channel had anything to read.
constexpr long kIdleNanoseconds = 20 * 1000 * 1000;

// Problems that repeat (a decoder that keeps printing bad lines, a disk that
// stays full) are logged the first few times and then every 100th time.
bool worth_logging(long count) {
    return count <= 5 || count % 100 == 0;
}

class StationLog {
  public:
    explicit StationLog(std::string path) : path_(std::move(path)) {}
    void write(const std::string& message) const {
        const std::string line = iso_time(time(nullptr)) + " " + message + "\n";
        if (!append_line(path_, line))
            std::fprintf(stderr, "orva-receiver: %s: %s: %s", path_.c_str(), strerror(errno),
                         line.c_str());
    }

  private:
    std::string path_;
};

struct Channel {
    std::string name;
    ChannelConfig config;
    ChildPipe pipe;
    FrameReader reader;
    bool open = false;
    long frames = 0;
    long rejected = 0;       // lines whose numbers could not be converted
    long write_errors = 0;   // records that could not be appended
    std::string last_other;  // the last line that was not a frame

    std::string mhz_text() const {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%.3f", config.mhz);
        return buf;
    }
};

class Receiver {
  public:
    Receiver(const std::string& station_dir, std::vector<ChannelConfig> configs)
        : log_(station_dir + "/logs/orva.log"), sondes_dir_(station_dir + "/logs/sondes") {
        for (auto& config : configs) {
            channels_.push_back(std::make_unique<Channel>());
            channels_.back()->name = std::to_string(channels_.size());
            channels_.back()->config = std::move(config);
        }
    }

    // Starts every decoder; false when none could be started.
    bool start() {
        log_.write("receiver started (pid " + std::to_string(getpid()) + ", " +
                   std::to_string(channels_.size()) + " channels)");
        bool any = false;
        for (auto& ch : channels_) {
            ch->open = ch->pipe.start(ch->config.command);
            if (ch->open)
                log_.write("starting decoder channel " + ch->name + " on " + ch->mhz_text() +
                           " MHz");
            else
                log_.write("decoder channel " + ch->name +
                           " could not be started: " + strerror(errno));
            any = any || ch->open;
        }
        return any;
    }

    // Serves the channels until a signal arrives or every decoder has ended.
    void run() {
        const timespec idle{0, kIdleNanoseconds};
        while (!g_stop) {
            bool busy = false;
            bool any_open = false;
            for (auto& ch : channels_) {
                if (!ch->open) continue;
                busy = serve(*ch) || busy;
                any_open = any_open || ch->open;
            }
            if (!any_open) {
                log_.write("every decoder has ended");
                return;
            }
            if (!busy) nanosleep(&idle, nullptr);
        }
    }

    void stop() {
        long frames = 0;
        for (auto& ch : channels_) {
            frames += ch->frames;
            if (!ch->open) continue;
            ch->pipe.stop();
            ch->open = false;
            log_.write("stopping decoder channel " + ch->name + " (" + std::to_string(ch->frames) +
                       " frames)");
        }
        log_.write("receiver stopped (" + std::to_string(frames) + " frames)");
    }

  private:
    // Takes the lines the channel's decoder has ready; true when there were any.
    bool serve(Channel& ch) {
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
            if (!ch.last_other.empty())
                log_.write("decoder channel " + ch.name + " ended: " + log_quote(ch.last_other));
            log_.write("stopping decoder channel " + ch.name + " (decoder ended, " +
                       std::to_string(ch.frames) + " frames)");
            return true;
        }
        return true;
    }

    void take(Channel& ch, const std::string& line) {
        if (line.empty()) return;
        std::optional<TelemetryFrame> frame;
        try {
            frame = ch.reader.parseLine(line, ch.config.mhz, ch.name);
        } catch (const std::out_of_range&) {
            reject(ch, "a number out of range", line);
            return;
        } catch (const std::exception& e) {
            reject(ch, e.what(), line);
            return;
        }
        if (!frame) {
            ch.last_other = line;
            return;
        }
        ++ch.frames;
        const std::string path = sondes_dir_ + "/" + sonde_file_name(frame->serial);
        if (!append_line(path, sonde_record(*frame, ch.config.mhz)) &&
            worth_logging(++ch.write_errors))
            log_.write("channel " + ch.name + ": cannot append to " + path + ": " +
                       strerror(errno) + " (" + std::to_string(ch.write_errors) + " so far)");
    }

    void reject(Channel& ch, const std::string& why, const std::string& line) {
        if (worth_logging(++ch.rejected))
            log_.write("channel " + ch.name + ": line skipped, " + why + " (" +
                       std::to_string(ch.rejected) + " so far): " + log_quote(line));
    }

    StationLog log_;
    std::string sondes_dir_;
    std::vector<std::unique_ptr<Channel>> channels_;
};

// Descriptors handed on by whoever started the receiver (the pipe its caller
// reads until end of file, say) would stay open as long as the receiver and
// its decoders run.
void close_inherited_descriptors() {
    if (close_range(3, ~0U, 0) == 0) return;
    const long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
}

void write_pid_file(const std::string& path) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "we");
    if (!f) return;
    std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
    if (std::fclose(f) == 0) std::rename(tmp.c_str(), path.c_str());
}

// Only the receiver that wrote it removes it.
void remove_pid_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return;
    long pid = 0;
    const bool ours = std::fscanf(f, "%ld", &pid) == 1 && pid == static_cast<long>(getpid());
    std::fclose(f);
    if (ours) std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string station_dir = ".";
    std::string pid_file;
    std::vector<ChannelConfig> configs;
    int opt;
    while ((opt = getopt(argc, argv, "d:p:c:h")) != -1) {
        switch (opt) {
            case 'd':
                station_dir = optarg;
                break;
            case 'p':
                pid_file = optarg;
                break;
            case 'c':
                if (auto config = parse_channel(optarg)) {
                    configs.push_back(std::move(*config));
                    break;
                }
                std::fprintf(stderr, "orva-receiver: channel \"%s\" is not FREQ:COMMAND\n", optarg);
                return 2;
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            default:
                std::fputs(kUsage, stderr);
                return 2;
        }
    }
    if (optind != argc || configs.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    close_inherited_descriptors();
    std::error_code ec;
    std::filesystem::create_directories(station_dir + "/logs/sondes", ec);
    if (ec) {
        std::fprintf(stderr, "orva-receiver: %s/logs/sondes: %s\n", station_dir.c_str(),
                     ec.message().c_str());
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Started under nohup (SIGHUP ignored), it keeps running when the
        // terminal goes.
        struct sigaction old {};
        if (sig == SIGHUP && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }

    Receiver receiver(station_dir, std::move(configs));
    if (!receiver.start()) {
        receiver.stop();
        return 1;
    }
    if (!pid_file.empty()) write_pid_file(pid_file);
    receiver.run();
    receiver.stop();
    if (!pid_file.empty()) remove_pid_file(pid_file);
    return 0;
}

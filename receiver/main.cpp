// orva-receiver: runs one decoder per channel and logs every frame they hear.
//
// The channels come from the station's config.ini (see config.h), or from
// -c options, which replace the file's. Each channel's decoder command runs
// under /bin/sh; every frame is appended as one JSON record to
// logs/sondes/<serial>.json. The station log logs/orva.log gets a
// "starting decoder channel N" line for each decoder started and a
// "stopping decoder channel N" line for each one stopped or ended. SIGTERM,
// SIGINT and SIGHUP (unless it was ignored at the start, as under nohup)
// stop every decoder and end the program with status 0. A config.ini the
// receiver cannot use ends it with status 2 before anything has started.
// With an upload turned on in config.ini, frames also go to the public
// tracker (through a spool in spool/tracker that keeps them across outages
// and restarts) and to APRS-IS, and data/uploads.json tells how that goes.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "receiver/config.h"
#include "receiver/radio_command.h"
#include "receiver/receiver.h"
#include "receiver/scan/offset_cache.h"
#include "receiver/scan/scanner.h"
#include "receiver/station_log.h"
#include "upload/status.h"
#include "upload/uploads.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

const char kUsage[] =
    "usage: orva-receiver [-d STATION_DIR] [-p PID_FILE] [-c FREQ:COMMAND ...]\n"
    "  -d STATION_DIR  station directory holding config.ini and logs/ (default: the\n"
    "                  current directory)\n"
    "  -p PID_FILE     written with the receiver's pid once every decoder has started,\n"
    "                  removed at exit\n"
    "  -c FREQ:COMMAND one decoder channel: its frequency in MHz and the /bin/sh command\n"
    "                  line of its decoder; channels are numbered 1, 2, ... in this order\n"
    "                  and replace the channels of config.ini\n";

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

// The configuration to run, or nothing after telling why on standard error
// and in the station log.
std::optional<ReceiverConfig> configuration(const std::string& station_dir,
                                            std::vector<ChannelConfig> command_line_channels,
                                            const StationLog& log) {
    const std::string path = station_dir + "/config.ini";
    const bool file_channels = command_line_channels.empty();
    ConfigReading reading;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        reading = read_config(text.str(), file_channels);
    } else if (file_channels) {
        reading.error = "cannot read " + path + ": " + strerror(errno);
    }
    for (const auto& warning : reading.warnings) log.write(warning);
    if (!reading.error.empty()) {
        std::fprintf(stderr, "orva-receiver: %s\n", reading.error.c_str());
        log.write("receiver not started: " + reading.error);
        return std::nullopt;
    }
    if (!file_channels) {
        for (std::size_t i = 0; i < command_line_channels.size(); ++i)
            command_line_channels[i].name = std::to_string(i + 1);
        reading.config.channels = std::move(command_line_channels);
    }
    return reading.config;
}

// The uploads the configuration turns on, or nothing. Throws
// std::runtime_error when the upload spool cannot be opened.
std::unique_ptr<upload::Uploads> make_uploads(const std::string& station_dir,
                                              const ReceiverConfig& config, const StationLog& log) {
    if (!config.tracker.enabled && !config.aprs.enabled) {
        // A state file left from when an upload was on would tell of it still.
        const std::string status = station_dir + "/data/uploads.json";
        if (std::filesystem::exists(status)) {
            upload::TargetStatus tracker, aprs;
            tracker.name = "tracker";
            aprs.name = "aprs";
            aprs.has_connected = true;
            upload::replace_file(status, upload::uploads_json({tracker, aprs}));
        }
        return nullptr;
    }
    upload::UploadConfig uc;
    uc.station_dir = station_dir;
    const StationInfo& st = config.station;
    uc.station.callsign = st.callsign;
    uc.station.antenna = st.antenna;
    if (st.latitude && st.longitude) {
        uc.station.lat = *st.latitude;
        uc.station.lon = *st.longitude;
        uc.station.alt = st.altitude_m.value_or(0);
    }
    uc.station.software_version = ORVA_VERSION;
    uc.tracker.enabled = config.tracker.enabled;
    if (!config.tracker.url.empty()) {
        uc.tracker.url = config.tracker.url;
        uc.tracker.listener_url = upload::listeners_address(config.tracker.url);
    }
    if (!config.tracker.listener_url.empty()) uc.tracker.listener_url = config.tracker.listener_url;
    uc.tracker.interval_s = config.tracker.interval_s;
    uc.aprs.enabled = config.aprs.enabled;
    if (!config.aprs.server.empty()) uc.aprs.server = config.aprs.server;
    uc.aprs.passcode = config.aprs.passcode;
    uc.aprs.interval_s = config.aprs.interval_s;
    std::filesystem::create_directories(station_dir + "/data");
    // The uploads' lines quote servers' answers: made safe like decoder text.
    return std::make_unique<upload::Uploads>(
        uc, [&log](const std::string& line) { log.write(log_safe(line)); });
}

std::int64_t unix_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A channel that names its decoder is tuned by its stick's known error.
void apply_offsets(std::vector<ChannelConfig>& channels, const OffsetCache& offsets) {
    for (auto& ch : channels) {
        if (ch.decoder.empty()) continue;
        ch.correction_hz = offsets.correction_hz(ch.device, ch.mhz);
        ch.command =
            radio_command(ch.decoder, ch.device, ch.ppm, ch.gain_db, ch.mhz, ch.correction_hz);
    }
}

void handle_signals() {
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
    // A log at the file-size limit fails its write with EFBIG, which the
    // receiver handles like a full disk, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    std::string station_dir = ".";
    std::string pid_file;
    std::vector<ChannelConfig> channels;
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
                if (auto channel = parse_channel(optarg)) {
                    channels.push_back(std::move(*channel));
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
    if (optind != argc) {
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
    const StationLog log(station_dir + "/logs/orva.log");
    auto config = configuration(station_dir, std::move(channels), log);
    if (!config) return 2;
    OffsetCache offsets(station_dir + "/offset_cache.txt");
    apply_offsets(config->channels, offsets);

    std::unique_ptr<upload::Uploads> uploads;
    try {
        uploads = make_uploads(station_dir, *config, log);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orva-receiver: uploads: %s\n", e.what());
        log.write(std::string("receiver not started: uploads: ") + e.what());
        return 2;
    }

    handle_signals();
    Receiver receiver(station_dir, *config);
    // The uploads run in threads of their own: a frame only goes into the
    // upload spool and the newest APRS position here.
    if (uploads) {
        receiver.add_frame_handler(
            [&uploads](const TelemetryFrame& frame, const ChannelConfig& ch) {
                uploads->offer(frame, ch.mhz, unix_microseconds());
            });
        uploads->start();
    }
    std::unique_ptr<Scanner> scanner;
    if (config->scan.enabled) {
        std::filesystem::create_directories(station_dir + "/data", ec);
        scanner = std::make_unique<Scanner>(config->scan, config->channels, station_dir, receiver,
                                            log, offsets);
        if (scanner->has_sticks())
            receiver.set_turn([&scanner] { scanner->turn(std::time(nullptr)); });
        else
            scanner.reset();
    }
    receiver.add_frame_handler(
        [&offsets, &scanner](const TelemetryFrame& frame, const ChannelConfig& ch) {
            offsets.take_frame(ch, frame.serial, frame.raw_line, std::time(nullptr));
            if (scanner) scanner->on_frame(ch, std::time(nullptr));
        });
    if (!receiver.start() && !scanner) {
        receiver.stop();
        if (uploads) uploads->stop();
        return 1;
    }
    if (!pid_file.empty()) write_pid_file(pid_file);
    // Whatever ends the receiver, its decoders end with it and the pid file
    // goes: a failure (no memory, say) ends it like a stop, with status 1.
    int status = 0;
    try {
        receiver.run(g_stop);
    } catch (const std::exception& e) {
        log.write(std::string("receiver failed: ") + e.what());
        status = 1;
    }
    if (scanner) scanner->stop();
    receiver.stop();
    offsets.finish_all(std::time(nullptr));
    if (uploads) uploads->stop();
    if (!pid_file.empty()) remove_pid_file(pid_file);
    return status;
}

#pragma once
// The receiver's work: one decoder per channel, run with ChildPipe, whose
// lines are read without ever waiting on one decoder; every frame becomes a
// record of its sonde's log, logs/sondes/<serial>.json, after it was handed
// to the frame handlers (the uploads to tracker networks, for example).
#include <signal.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framereader.h"
#include "receiver/append.h"
#include "receiver/config.h"
#include "receiver/pending_frames.h"
#include "receiver/station_log.h"

// Called for every frame just before its record is written. A handler must
// not wait (on the network, say): it holds up every channel.
using FrameHandler = std::function<void(const TelemetryFrame&, const ChannelConfig&)>;

// What the lines of one channel's decoder become. Holds no process, so that
// the line → record path can be measured on its own.
class ChannelLines {
  public:
    ChannelLines(ChannelConfig config, std::string sondes_dir, RecordFiles& files,
                 const StationLog& log, const std::vector<FrameHandler>& handlers);

    // One line of the decoder, without its line feed.
    void take(const std::string& line);

    const ChannelConfig& config() const { return config_; }
    long frames() const { return frames_; }
    // The last line that was not a frame (why a decoder ended, say).
    const std::string& last_other() const { return last_other_; }

  private:
    void record(const TelemetryFrame& frame);
    void reject(const std::string& why, const std::string& line);

    ChannelConfig config_;
    std::string sondes_dir_;
    RecordFiles& files_;
    const StationLog& log_;
    const std::vector<FrameHandler>& handlers_;
    FrameReader reader_;
    PendingFrames pending_;  // DFM lines printed before their serial was known
    long frames_ = 0;
    long rejected_ = 0;      // lines whose numbers could not be converted
    long write_errors_ = 0;  // records that could not be appended
    bool write_failing_ = false;
    std::string last_other_;
};

class Receiver {
  public:
    Receiver(const std::string& station_dir, const ReceiverConfig& config);
    ~Receiver();

    void add_frame_handler(FrameHandler handler) { handlers_.push_back(std::move(handler)); }

    // Starts every decoder; false when none could be started.
    bool start();
    // Serves the channels until `stop_requested` is set or every decoder has
    // ended.
    void run(const volatile sig_atomic_t& stop_requested);
    // Stops the decoders that still run.
    void stop();

    // Channels started and stopped while the receiver runs (the band
    // scan's), logged as every channel is. Called between turns of run().
    bool start_channel(const ChannelConfig& config);
    void stop_channel(const std::string& name, const std::string& why);
    // Whether the channel's decoder runs; a channel that ended by itself
    // was logged and is dropped by stop_channel without a second line.
    bool channel_running(const std::string& name) const;
    // Called on every turn of run(); while it is set, run() goes on without
    // any decoder.
    void set_turn(std::function<void()> turn) { turn_ = std::move(turn); }

  private:
    struct Channel;
    bool open_channel(Channel& ch);
    bool serve(Channel& ch);
    void take(Channel& ch, const std::string& line);
    void remove_old_logs();

    StationLog log_;
    std::string sondes_dir_;
    int keep_days_;
    std::time_t next_cleanup_ = 0;
    RecordFiles files_;
    std::vector<FrameHandler> handlers_;
    std::vector<std::unique_ptr<Channel>> channels_;
    std::function<void()> turn_;
    long stopped_frames_ = 0;  // of the channels stop_channel dropped
};

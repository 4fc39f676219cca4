#pragma once
// The band scan: on the sticks of [scan] that no channel uses, rtl_power
// sweeps the band, one pass at a time; each pass writes the spectrum and its
// peaks for the dashboard, and a new peak gets a channel with decoder = auto
// on a free stick (the scanning stick itself when no other is free, which
// then stops scanning while it decodes). A scan's channel that has had no
// frame for quiet_min ends, and its stick returns to the scan. The
// channels of config.ini are never touched.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "receiver/config.h"
#include "receiver/receiver.h"
#include "receiver/scan/offset_cache.h"
#include "receiver/scan/power_csv.h"
#include "receiver/station_log.h"

class ChildPipe;

// rtl_power -d 0 -p 0 -f 400000000:406000000:2500 -i 2 -1 -
std::string power_command(const ScanConfig& scan, const std::string& device);

class Scanner {
  public:
    Scanner(const ScanConfig& config, const std::vector<ChannelConfig>& fixed_channels,
            const std::string& station_dir, Receiver& receiver, const StationLog& log,
            OffsetCache& offsets);
    ~Scanner();

    // False (after a line in the station log) when every stick of the scan
    // is taken by a channel of config.ini.
    bool has_sticks() const { return !sticks_.empty(); }

    // Each turn of the receiver's loop; never waits.
    void turn(std::time_t now);
    // Every frame of every channel.
    void on_frame(const ChannelConfig& channel, std::time_t now);
    // Ends rtl_power where it runs.
    void stop();

  private:
    struct Stick;
    struct Decoding;
    void sweep(Stick& stick, std::time_t now);
    void end_pass(Stick& stick, std::time_t now);
    void pass_failed(Stick& stick, std::time_t now, const std::string& why);
    void take_pass(Stick& sweeper, const std::vector<SpectrumPoint>& spectrum, std::time_t now);
    void start_decoding(Stick& stick, const SpectrumPoint& peak, double floor, std::time_t now);
    void check_decodings(std::time_t now);
    bool recently_quiet(double mhz, std::time_t now) const;
    std::string free_channel_name() const;
    std::vector<double> decoded_mhz() const;

    ScanConfig config_;
    std::string data_dir_;
    Receiver& receiver_;
    const StationLog& log_;
    OffsetCache& offsets_;
    std::vector<double> fixed_mhz_;
    int first_name_ = 1;  // scan channels are numbered after config.ini's
    std::vector<std::unique_ptr<Stick>> sticks_;
    std::vector<Decoding> decodings_;
    struct Quiet {
        double mhz;
        std::time_t until;
    };
    std::vector<Quiet> quiet_;  // frequencies whose decoder heard nothing lately
};

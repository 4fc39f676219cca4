#pragma once
// A decoded frame in the form the public tracker's telemetry interface takes:
// one JSON object per frame, in a JSON array per request.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "framereader.h"
#include "upload/sonde_kind.h"

namespace upload {

// Where the station is and who runs it; sent with every frame.
struct StationInfo {
    std::string callsign;
    double lat = std::numeric_limits<double>::quiet_NaN();
    double lon = std::numeric_limits<double>::quiet_NaN();
    double alt = std::numeric_limits<double>::quiet_NaN();
    std::string antenna;
    std::string software_version;
};

// Microseconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SS.ffffffZ".
std::string iso_time_us(std::int64_t unix_us);

// The sonde's own time in the form above. The decoder gives a full date and
// time ("2024-05-01T09:40:22.000Z", a space in place of the T), or a time of
// day alone, which takes the date of reception that puts it nearest to the
// time of reception. Nothing when the decoder gave no time that reads.
std::optional<std::string> sonde_time(const TelemetryFrame& frame, std::int64_t received_us);
std::optional<std::int64_t> sonde_time_us(const TelemetryFrame& frame, std::int64_t received_us);

// Why a frame was not turned into a tracker frame.
enum class Skip { none, unknown_type, no_serial };

// The tracker's JSON object for one frame, without a line end; values the
// frame does not have are left out. Text from the sonde is JSON-escaped and
// bytes outside printable ASCII become "?". `channel_mhz` stands in for the
// frequency when the decoder gave none. Sets `why` and returns an empty text
// when the frame cannot be sent.
std::string tracker_frame_json(const TelemetryFrame& frame, double channel_mhz,
                               std::int64_t received_us, const StationInfo& station, Skip& why);

// The station's own record for the listeners address; its position is null
// when unknown (the tracker reads it in every record).
std::string listener_json(const StationInfo& station);

// Helpers shared with the status file.
void append_json_string(std::string& out, const std::string& text);
void append_json_number(std::string& out, double value);

}  // namespace upload

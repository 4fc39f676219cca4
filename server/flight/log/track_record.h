#pragma once
// One record of a per-sonde log as the flight reads it: a position, the time
// stamp it carries, and the motion the sonde reports. The line is looked up
// as the radiosonde summary looks it up (its first 64 KiB, first occurrence
// of each key).
#include <optional>
#include <string>
#include <string_view>

#include "flight/log/record_keys.h"
#include "flight/log/utc_time.h"
#include "flight/track_point.h"

struct RecordPosition {
    TrackPoint point;
    std::string time;  // "datetime" (else "time") as written
};

// A position as read from a line, its time text not copied: a view into the
// line, or into the reader when the text holds escapes.
struct RecordFix {
    TrackPoint point;
    std::string_view time;
};

// The record's position: numeric "lat" ("latitude"), "lon" ("lng",
// "longitude"), "alt" ("altitude") and an ISO 8601 UTC time in "datetime"
// ("time"). Nothing when a member is missing, the time does not parse, the
// position is exactly 0,0 (a receiver without a fix) or out of range.
//
// Every record of a log goes through here: the keys are found in one pass
// over the line and each value is read where its key ends, nothing is
// allocated, and the time text is a view.
class RecordReader {
  public:
    // Nothing when the line gives no position. The fix lives until the
    // next call, its time as long as the line too. It is the reader's own,
    // not a copy: a copy of the fix just written field by field would be
    // read back whole, a stall on every record.
    const RecordFix* position(std::string_view line);

  private:
    // The decoders' form: the time first of the position's keys in the
    // line, then "lat", "lon" and "alt" at once, in that order, each with a
    // number in the short form. The scan up to the time met no other key,
    // so each is its key's first occurrence and is read where it stands,
    // as the general reading would read it; `other` leaves any other form
    // to the general reading.
    enum class Form { position, no_position, other };
    Form decoder_form(std::string_view line, RecordKeys& keys, RecordFix& fix);

    RecordFix fix_;
    std::string unescaped_;  // a time text that held a backslash
    UtcTimeReader times_;
};

std::optional<RecordPosition> read_record_position(std::string_view line);

// What the sonde reports of its motion, each when the record gives it.
struct RecordMotion {
    std::optional<double> vel_v;    // m/s, up positive
    std::optional<double> vel_h;    // m/s
    std::optional<double> heading;  // degrees from true north
};
RecordMotion read_record_motion(std::string_view line);

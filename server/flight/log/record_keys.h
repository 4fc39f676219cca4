#pragma once
// Where the keys of a position first occur in a record line, found in one
// pass over its double quotes instead of one search per key. The pass goes
// only as far as the keys asked for so far need: a record that gives "lat",
// "lon", "alt" and "datetime" is not read beyond them.
#include <cstddef>
#include <string_view>

enum class PositionKey { lat, latitude, lon, lng, longitude, alt, altitude, datetime, time, count };

class RecordKeys {
  public:
    // The view must outlive this object.
    explicit RecordKeys(std::string_view line);

    // The line from the first occurrence of "key" (with its quotes) on, or
    // an empty view when the key does not occur. A lookup on this view gives
    // what it gives on the whole line: it finds the same first occurrence.
    std::string_view from(PositionKey key);

  private:
    // Reads on to the next key of the set; false at the end of the line.
    bool scan_to_next_key();

    std::string_view line_;
    std::size_t open_;  // the quote the scan goes on from, or npos at the end
    std::size_t at_[static_cast<std::size_t>(PositionKey::count)];
};

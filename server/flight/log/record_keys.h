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

    // Just past the first occurrence of "key" (with its quotes) in the line,
    // or npos when the key does not occur: where the shared lookups of
    // json_text go on from for that key.
    std::size_t end_of(PositionKey key) {
        const std::size_t end = end_[static_cast<std::size_t>(key)];
        return end != std::string_view::npos ? end : scan_for(key);
    }

    // The value of a key found ends at `value_end` and holds no quote, and
    // what lies between the key's closing quote and it opens no key (a
    // colon and a number): a key that follows it at once (`,"lon"`) is then
    // the next occurrence the scan would find, taken without scanning.
    void took_value_to(std::size_t value_end) {
        // Unless the scan has gone past the value already.
        if (next_ <= value_end && value_end + 2 < line_.size() && line_[value_end] == ',' &&
            line_[value_end + 1] == '"')
            take_key_at(value_end + 1);
    }
    // The same for a text value between the quotes at `open` and `close`,
    // with no quote between them: unless its opening quote opens a key
    // itself (a value such as "lat"), a key that follows it at once is the
    // next the scan would find.
    void took_text_to(std::size_t open, std::size_t close);

    // How many of the keys were found so far.
    int found() const { return found_; }

  private:
    // Reads on until `key` is found or the line ends: its end_of().
    std::size_t scan_for(PositionKey key);
    // Reads on to the next first occurrence of a key; false at the end of
    // the line.
    bool scan_to_next_key();
    // Takes the key the quote at `quote` opens, when it opens one not found
    // yet, and goes on from its closing quote.
    bool take_key_at(std::size_t quote);

    std::string_view line_;
    std::size_t next_ = 0;  // where the scan goes on
    int found_ = 0;
    std::size_t end_[static_cast<std::size_t>(PositionKey::count)];
};

#pragma once
// How the receiver appends to the station's files.
#include <cstddef>
#include <string>
#include <unordered_set>

// Appends `line` to the file with a single write on a descriptor opened
// O_APPEND, so that lines written by several writers never mix and a reader
// sees each line whole or not yet. Creates the file. When the write stops
// short (a full disk, a file-size limit) the bytes it did write are cut off
// again, so that no half line stays behind. False on failure, with errno set.
bool append_line(const std::string& path, const std::string& line);

// The per-sonde logs. A log that ends in a torn line (the station lost power
// in the middle of a write) gets its first record of this run on a line of
// its own: a line feed goes first, in the same write.
class RecordFiles {
  public:
    bool append(const std::string& path, const std::string& record);

  private:
    // The files whose last byte was found to be a line feed, or that this
    // run has appended to: they need no look at their end any more.
    std::unordered_set<std::string> checked_;
};

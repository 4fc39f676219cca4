#pragma once
// A sondes directory that a seeded random writer keeps changing the way a
// station and its operators change it: records appended whole or in pieces
// (a "{" may come in a later piece of its line), lines that are no records,
// CR and NUL bytes, records longer than the lookups see, rewrites of equal
// size with the modification time put back, truncation, replacement by
// rename, deletion, touch, new logs, and pauses longer than a timestamp tick.
#include <random>
#include <string>
#include <vector>

class ChangingSondes {
  public:
    // With `positions`, most records carry a position and a time a flight's
    // reading takes (the overview's and the coverage's tests).
    ChangingSondes(std::string sondes_dir, unsigned seed, bool positions = false);

    // One random change; returns what it did, for failure messages.
    std::string step();
    // The answer of a fresh reading that looks up every record.
    std::string literal_answer() const;
    // Entries in the directory.
    std::size_t entries() const;

  private:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string pick_log();
    std::string record_line();
    std::string append_piece(const std::string& name);
    std::string rewrite_same_size(const std::string& name);

    std::string dir_;
    std::mt19937 rng_;
    bool positions_;
    int next_serial_ = 0;
    std::vector<std::string> logs_;
    // Per log, the rest of a line already written in part.
    std::vector<std::string> pending_;
};

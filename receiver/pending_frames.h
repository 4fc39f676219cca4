#pragma once
// A DFM sends its serial in pieces over several frames, and its decoder
// prints the frames heard before then at once, with "serial":null. A
// channel keeps such lines (the last 10 minutes of them) until its decoder
// prints the serial, and then has them logged under it, so that the first
// minutes of a flight are not lost.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class PendingFrames {
  public:
    static constexpr std::int64_t kKeepSeconds = 600;
    static constexpr std::size_t kMostLines = 1200;  // two a second at most

    // Keeps a DFM line whose serial is not known yet (received at `now`,
    // Unix seconds); false when the line is not one.
    bool keep(const std::string& line, std::int64_t now);

    // The lines kept within the last 10 minutes, oldest first, with
    // `serial` written in for the null; nothing is kept afterwards.
    std::vector<std::string> release(const std::string& serial, std::int64_t now);

    bool empty() const { return lines_.empty(); }

  private:
    struct Line {
        std::int64_t received;
        std::string text;
    };
    void drop_old(std::int64_t now);

    std::deque<Line> lines_;
};

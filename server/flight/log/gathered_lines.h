#pragma once
// A per-sonde log read from an offset to its end for a memory that reads on
// where it stopped: each record line ended by a line feed is added to what
// was gathered before it, and an unfinished last line (still being written)
// only to a copy, so that the next reading starts again at its beginning.
#include <unistd.h>

#include <optional>
#include <string_view>

#include "flight/log/log_lines.h"
#include "station/log_state_memory.h"

// add(State&, std::string_view line) takes one record line.
template <class State, class AddRecord>
LogGathering<State> gather_lines(int fd, off_t from, const State& before, AddRecord add) {
    LogGathering<State> g{before, std::nullopt, from, true};
    if (lseek(fd, from, SEEK_SET) != from) {
        g.complete = false;
        return g;
    }
    LogLines lines(fd);
    std::string_view line;
    bool is_record;
    while (lines.next(line, is_record)) {
        if (lines.line_finished()) {
            if (is_record) add(g.finished, line);
            g.resume_at = from + static_cast<off_t>(lines.line_end());
        } else if (is_record) {
            g.with_tail = g.finished;
            add(*g.with_tail, line);
        }
    }
    g.complete = !lines.failed();
    return g;
}

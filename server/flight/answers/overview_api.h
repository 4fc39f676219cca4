#pragma once
// /api/overview?hours=H&points=N: every sonde whose log was written in the
// last H hours (default 24, 1..720), newest first, at most 200 ("more"
// counts the rest): its type, phase, whether it was heard in the last two
// minutes, its last position, its track thinned to N points (default 300,
// 10..2000) and, while it falls, its predicted landing as /api/sonde
// predicts it. Each log's track is remembered with the log: an unchanged
// log is not read again, a grown one is read on from where it stopped.
#include <memory>
#include <optional>
#include <string>

#include "app.h"
#include "flight/flight_log.h"
#include "http/http.h"
#include "station/log_state_memory.h"

// What the overview keeps of one log: the track as read so far and the
// parts of its entry that do not change until the log does.
struct OverviewLog {
    FlightLog flight{10, std::nullopt};
    std::string head;  // ,"type":...,"phase":...
    std::string rest;  // ,"last":...,"points":...,"landing":...
};

class OverviewMemory : public LogStateMemory<OverviewLog> {};

// Tagged with the period, the points, the station and the state of every log
// of the period (whether each is live included, as that changes with the
// clock alone): an If-None-Match that names the tag is answered 304 without
// reading a log.
Response overview_response(const App& app, const std::string& query,
                           const std::optional<std::string>& if_none_match = std::nullopt);

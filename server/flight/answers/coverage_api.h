#pragma once
// /api/coverage: how far the station has heard in each direction, from all
// its per-sonde logs. Each log's sector maxima are remembered with the log:
// an unchanged log is not read again, a grown one is read on from where it
// stopped, and a changed station position starts the memory afresh.
#include <memory>
#include <optional>
#include <string>

#include "app.h"
#include "flight/coverage.h"
#include "http/http.h"
#include "station/log_state_memory.h"

class CoverageMemory : public LogStateMemory<LogCoverage> {};

// Tagged with the station's position and the state of every log: an
// If-None-Match that names the tag is answered 304 without reading a log.
Response coverage_response(const App& app,
                           const std::optional<std::string>& if_none_match = std::nullopt);

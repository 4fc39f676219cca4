#pragma once
// The radiosonde summary: one entry per per-sonde log <serial>.json directly
// in the sondes directory, newest first. radiosondes_json(app) (declared with
// the other handlers) is radiosondes_json_with(app.sondes_dir, a scanner).
#include <functional>
#include <string>

#include "station/sonde_log_memory.h"
#include "station/sonde_records.h"

// Summarises one open per-sonde log.
using SondeLogReader = std::function<SondeRecords(int fd)>;

// The answer for the directory: "{\"radiosondes\":[...]}", or the
// not-found-yet answer when the directory is missing or not a directory.
// Every log read whole with read_log.
std::string radiosondes_json_with(const std::string& sondes_dir, const SondeLogReader& read_log);
// The same answer, reading only what `memory` does not already hold.
std::string radiosondes_json_remembering(const std::string& sondes_dir, SondeLogMemory& memory);

// Whether a directory entry is a per-sonde log by its name. The extension is
// the name from its last ".", unless that "." is the first byte: ".json"
// itself has none, "a.json.bak" has ".bak".
bool has_json_extension(const char* name);

// The altitude as written in the summary: one decimal ("1234.6"), or null.
std::string altitude_text(double altitude);

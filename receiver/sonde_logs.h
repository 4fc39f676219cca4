#pragma once
// The age limit of the per-sonde logs.
#include <ctime>
#include <string>

// Removes the sonde logs (regular *.json files) of `dir` not written for more than `keep_days`
// days before `now`; nothing with keep_days 0. Returns how many went.
int remove_old_sonde_logs(const std::string& dir, int keep_days, std::time_t now);

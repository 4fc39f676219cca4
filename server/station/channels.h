#pragma once
#include <string>
#include <string_view>

// Replays the start and stop lines of a piece of the station log and returns
// the channels started and not stopped since, as a JSON array of strings,
// ordered by each channel's latest start. A channel name is what follows
// "starting decoder channel " or "stopping decoder channel " up to the next
// blank of its line, byte for byte (a trailing \r included).
std::string active_channels_from_log(std::string_view log_text);

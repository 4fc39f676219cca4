#pragma once
// The station's control key. A station directory holding a file control.key
// accepts start, stop and restart only from clients that send
// "Authorization: Bearer <key>". Without the file control is open, as it has
// always been. With it, protection is on and fails closed: a key file that
// cannot be trusted (unreadable, not a regular file, readable or writable by
// group or others, owned by another user than the server's or root, empty or
// too short) refuses every control request until it is fixed.
#include <optional>
#include <string>

#include "http/http.h"

// What control.key says, read afresh each time.
struct ControlKey {
    enum class State { absent, usable, refused };
    State state = State::absent;
    std::string key;     // usable: the key, surrounding white space removed
    std::string reason;  // refused: one line saying why, never the key itself
};

ControlKey read_control_key(const std::string& path);

// True when the Authorization value is "Bearer <key>" (scheme without regard
// to case). Takes the same time for every key of a given presented length: no
// early exit on the first differing byte nor on a length that differs.
bool bearer_matches(const std::optional<std::string>& authorization, const std::string& key);

// Nothing when the control request in request_text may run, else the answer
// refusing it: 401 without the right key, 403 when the key file is unfit.
std::optional<Response> control_key_refusal(const std::string& key_path,
                                            const std::string& request_text);
// The same for a key file already read.
std::optional<Response> control_key_refusal(const ControlKey& key, const std::string& request_text);

#pragma once
// Whether a text read back from the disk is still what was written: one JSON
// object, nothing before or after it. A check only, nothing is built.
#include <string_view>

namespace upload {

// True for exactly one JSON object (RFC 8259), surrounded by blanks at most,
// nested at most 64 deep.
bool is_json_object(std::string_view text);

}  // namespace upload

#pragma once
// What the tracker's answer to a batch says beyond its status: a 200 or 202
// may carry {"errors":[...]}, one entry per frame it dropped.
#include <cstddef>
#include <string>

namespace upload {

struct Refusals {
    std::size_t frames = 0;  // frames dropped, at most the batch's size
    std::string reason;      // the first entries' messages, "; " between them
};

// Reads the answer body (untrusted, possibly cut short). An answer that is not
// such an object, or whose "errors" is not a list, refuses nothing.
Refusals refusals_in_answer(const std::string& body, std::size_t batch_size);

}  // namespace upload

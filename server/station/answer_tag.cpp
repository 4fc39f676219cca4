#include "station/answer_tag.h"

#include <cstdio>

#include "station/edge_digest.h"
#include "station/file_times.h"

AnswerTag::AnswerTag(std::string_view what, const timespec& moment) : moment_(moment) {
    add(what);
}

// Each text goes in with its length, each number as eight bytes: no two
// different inputs run together into the same bytes.
void AnswerTag::add(std::string_view text) {
    add(static_cast<std::int64_t>(text.size()));
    input_.append(text.data(), text.size());
}

void AnswerTag::add(std::int64_t number) {
    auto u = static_cast<std::uint64_t>(number);
    for (int i = 0; i < 8; ++i, u >>= 8) input_ += static_cast<char>(u & 0xFF);
}

void AnswerTag::add_file(const struct stat& st) {
    add(static_cast<std::int64_t>(st.st_dev));
    add(static_cast<std::int64_t>(st.st_ino));
    add(static_cast<std::int64_t>(st.st_size));
    add(static_cast<std::int64_t>(st.st_mtim.tv_sec));
    add(static_cast<std::int64_t>(st.st_mtim.tv_nsec));
    add(static_cast<std::int64_t>(st.st_ctim.tv_sec));
    add(static_cast<std::int64_t>(st.st_ctim.tv_nsec));
    if (!clearly_before(st.st_ctim, moment_)) settled_ = false;
}

void AnswerTag::add_missing() {
    add(std::int64_t{-1});
}

std::optional<std::string> AnswerTag::tag() const {
    if (!settled_) return std::nullopt;
    // Keyed afresh in every process: a tag from before a restart, when the
    // answers' form may have changed, names nothing now.
    const EdgeDigest d = edge_digest(input_);
    char text[40];
    std::snprintf(text, sizeof(text), "W/\"%016llx%016llx\"",
                  static_cast<unsigned long long>(d.high), static_cast<unsigned long long>(d.low));
    return std::string(text);
}

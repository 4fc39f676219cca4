#pragma once
// The tag of an answer, made from what the answer is built from (the
// request's parameters, the station's position, the status of every log or
// file it reads) before it is built, so that an answer the client already
// holds costs a directory listing and no reading.
//
// The tag is weak (W/"..."): it stands for the states of the files the answer
// is read from, not for a digest of its bytes, so equal tags promise an
// equivalent answer rather than the same bytes; If-None-Match compares tags
// that way in any case, and nothing here serves ranges, where only a strong
// tag would do.
//
// A file changed within the timestamp tick of the moment the tag is made
// could change again without its status showing it (file_times.h): while any
// is, the answer gets no tag, and the next request is answered whole.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

class AnswerTag {
  public:
    // `what` names the answer, so that two answers never share a tag.
    AnswerTag(std::string_view what, const timespec& moment);

    void add(std::string_view text);
    void add(std::int64_t number);
    // A file's identity, size and times; what a rewrite, an append or a
    // replacement changes.
    void add_file(const struct stat& st);
    // That the file is not there (or not readable as one).
    void add_missing();

    // W/"<32 hex digits>", or nothing when a file was changed too recently.
    std::optional<std::string> tag() const;

  private:
    timespec moment_;
    bool settled_ = true;
    std::string input_;
};

#pragma once
// Conditional answers: an answer that carries an ETag is answered 304 Not
// Modified, without a body, when the request's If-None-Match names its tag.
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"

// Whether an If-None-Match value names `tag` ("*" names every tag). Tags are
// compared as weak tags are, W/ set aside, which is how If-None-Match is
// meant to compare. A value that is not a list of quoted tags (or "*")
// matches nothing: the client gets the whole answer.
bool none_match_names(std::string_view if_none_match, std::string_view tag);

// The 304 for `tag` when the request's If-None-Match names it, else nothing
// (and the caller builds the answer). Without a tag nothing matches.
std::optional<Response> not_modified(const std::optional<std::string>& if_none_match,
                                     const std::optional<std::string>& tag);

// `r` with its tag, when there is one.
Response tagged(Response r, const std::optional<std::string>& tag);

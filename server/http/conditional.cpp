#include "http/conditional.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The quoted part of a tag, quotes included: W/"x" and "x" both give "x".
std::string_view opaque_part(std::string_view tag) {
    if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
    return tag;
}

// Reads one entity tag at `pos` (after blanks): W/ optionally, then a quoted
// text without quotes in it. Moves `pos` past it; nothing when there is none.
std::optional<std::string_view> next_tag(std::string_view list, std::size_t& pos) {
    while (pos < list.size() && is_blank(list[pos])) ++pos;
    const std::size_t start = pos;
    if (list.compare(pos, 2, "W/") == 0) pos += 2;
    if (pos >= list.size() || list[pos] != '"') return std::nullopt;
    const std::size_t close = list.find('"', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    pos = close + 1;
    return list.substr(start, pos - start);
}

}  // namespace

bool none_match_names(std::string_view list, std::string_view tag) {
    std::size_t pos = 0;
    while (pos < list.size() && is_blank(list[pos])) ++pos;
    if (list.substr(pos) == "*") return true;
    const std::string_view wanted = opaque_part(tag);
    bool named = false;
    for (;;) {
        const auto t = next_tag(list, pos);
        if (!t) return false;
        named = named || opaque_part(*t) == wanted;
        while (pos < list.size() && is_blank(list[pos])) ++pos;
        if (pos == list.size()) return named;
        if (list[pos] != ',') return false;
        ++pos;
    }
}

std::optional<Response> not_modified(const std::optional<std::string>& if_none_match,
                                     const std::optional<std::string>& tag) {
    if (!if_none_match || !tag || !none_match_names(*if_none_match, *tag)) return std::nullopt;
    Response r{304, "", ""};
    r.etag = *tag;
    return r;
}

Response tagged(Response r, const std::optional<std::string>& tag) {
    if (tag) r.etag = *tag;
    return r;
}

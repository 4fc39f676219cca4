// active_channels_from_log on arbitrary log text:
//  - the answer is a JSON array of distinct strings, each the name after a
//    start marker somewhere in the text;
//  - one more start line moves (or adds) that name to the end of the list;
//  - a following stop line removes it and leaves the rest in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "json_value.h"
#include "station/channels.h"

namespace {

const std::string kStart = "starting decoder channel ";
const std::string kStop = "stopping decoder channel ";

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n  text: [%s]\n", what, text.c_str());
    std::abort();
}

std::vector<std::string> channels(const std::string& text) {
    const std::string out = active_channels_from_log(text);
    const auto v = JsonReader::parse(out);
    if (!v || v->kind != JsonValue::Array) fail(("not a JSON array: " + out).c_str(), text);
    std::vector<std::string> names;
    for (const auto& item : v->items) {
        if (item.kind != JsonValue::String) fail(("not a string in " + out).c_str(), text);
        names.push_back(item.text);
    }
    if (std::set<std::string>(names.begin(), names.end()).size() != names.size())
        fail(("a name listed twice: " + out).c_str(), text);
    return names;
}

// Whether the text has a start marker followed by exactly this name (up to a
// blank, a line feed or the end).
bool started_somewhere(const std::string& text, const std::string& name) {
    const std::string needle = kStart + name;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        const size_t end = at + needle.size();
        if (end == text.size() || text[end] == ' ' || text[end] == '\n') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string name = in.ConsumeRandomLengthString(12);
    // A name runs to the next blank and cannot hold a line feed.
    name.erase(
        std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\n'; }),
        name.end());
    const std::string text = in.ConsumeRemainingBytesAsString();

    const auto before = channels(text);
    for (const auto& n : before) {
        if (!started_somewhere(text, n)) fail(("listed but never started: " + n).c_str(), text);
    }
    std::vector<std::string> without = before;
    without.erase(std::remove(without.begin(), without.end(), name), without.end());

    // The leading line feed ends the text's last line without changing it.
    const std::string started = text + "\n" + kStart + name + "\n";
    std::vector<std::string> want = without;
    want.push_back(name);
    if (channels(started) != want) fail(("a new start of [" + name + "] not last").c_str(), text);

    if (channels(started + kStop + name + " by request\n") != without)
        fail(("a stop of [" + name + "] did not remove only it").c_str(), text);
    return 0;
}

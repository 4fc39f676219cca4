// Feeds fuzzed lines to the library and to the std::regex reference and stops at the first
// difference in the result, in the exception raised, or in a key lookup.
//
// Input: lines separated by "\n", parsed in order by one reader of each kind, so a header
// line affects the lines after it. An input whose first byte is 0x01 is one single line
// (which may then hold "\n" itself).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "differential.h"

namespace {

const char* const kKeys[] = {
    "id",   "serial", "ser",   "type",    "subtype", "datetime",    "lat",          "lon",
    "long", "alt",    "vel_h", "heading", "sats",    "sat",         "frame",        "freq",
    "RH",   "rh",     "xdata", "xdata1",  "temp",    "temperature", "tx_frequency",
};

void fail(const std::string& what, const std::string& line) {
    std::fprintf(stderr, "library and reference differ on \"%s\"\n%s", printable(line).c_str(),
                 what.c_str());
    std::abort();
}

// A word of the line, picked by the line's length, as one more key to look up.
std::string wordOf(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : line + " ") {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '_') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words.empty() ? std::string() : words[line.size() % words.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    if (!input.empty() && input[0] == '\x01') {
        lines.push_back(input.substr(1));
    } else {
        std::size_t start = 0;
        for (std::size_t nl; (nl = input.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(input.substr(start, nl - start));
        }
        lines.push_back(input.substr(start));
    }

    FrameReader library;
    RegexFrameReader reference(RegexFrameReader::Patterns::CachePerKeySkipAbsent);
    for (const std::string& line : lines) {
        if (const std::string diff = compareParse(library, reference, line); !diff.empty()) {
            fail(diff, line);
        }
        const std::string key = kKeys[line.size() % (sizeof kKeys / sizeof kKeys[0])];
        for (const std::string& k : {key, wordOf(line)}) {
            if (const std::string diff = compareLookups(reference, line, k); !diff.empty()) {
                fail(diff, line);
            }
        }
    }
    return 0;
}

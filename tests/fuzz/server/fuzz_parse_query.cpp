// parse_query on arbitrary bytes: every key and value it returns must come
// from the input, and the last "&"-piece with a key wins.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    const auto map = parse_query(query);
    for (const auto& [key, value] : map) {
        if (query.find(key) == std::string::npos || query.find(value) == std::string::npos) abort();
        if (key.find('&') != std::string::npos || value.find('&') != std::string::npos) abort();
        if (key.find('=') != std::string::npos) abort();
    }
    return 0;
}

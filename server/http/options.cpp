#include "http/options.h"

#include <cstdlib>
#include <cstring>

Options parse_options(int argc, char** argv, const std::string& default_dir) {
    Options opt;
    opt.base_dir = default_dir;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (has_value && std::strcmp(arg, "-port") == 0) {
            // strtol's rules, kept as a 32-bit integer: the listener uses the
            // low 16 bits, the start-up line prints the integer itself.
            opt.port = static_cast<std::int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (has_value && std::strcmp(arg, "-bind") == 0) {
            opt.bind = argv[++i];
        } else if (has_value && std::strcmp(arg, "-dir") == 0) {
            opt.base_dir = argv[++i];
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0) {
            opt.help = true;
            break;
        }
    }
    return opt;
}

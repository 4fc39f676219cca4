// Writes a generated station: orva-gen-station DIR [FILES [RECORDS [SEED]]]
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "station_generator.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s DIR [FILES [RECORDS [SEED]]]\n", argv[0]);
        return 2;
    }
    StationShape shape;
    if (argc > 2) shape.files = std::atoi(argv[2]);
    if (argc > 3) shape.records = std::atoi(argv[3]);
    if (argc > 4) shape.seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    try {
        const auto bytes = generate_station(argv[1], shape);
        std::printf("%d files, %d records each, %llu bytes in %s/logs/sondes\n", shape.files,
                    shape.records, static_cast<unsigned long long>(bytes), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

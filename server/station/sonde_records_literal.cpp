#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "station/sonde_records.h"

SondeRecords scan_sonde_records_literal(int fd) {
    SondeRecords r;
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return r;
    FILE* in = fdopen(own, "r");
    if (in == nullptr) {
        close(own);
        return r;
    }
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, in)) >= 0) {
        std::string_view line(buf, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (line.find('{') == std::string_view::npos) continue;
        // The lookups see the first 64 KiB of a record, as the server's do.
        line = line.substr(0, SondeRecordScanner::kLookupBytes);
        add_record(r, line);
    }
    free(buf);
    fclose(in);
    return r;
}

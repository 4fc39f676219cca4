#include "decode_in_memory.h"

#include <cstdio>
#include <cstdlib>

#include "radio/auto_path.h"
#include "radio/kinds.h"

namespace radio::test {

std::vector<std::string> decodeBytes(const std::string& bytes, const dsp::InputFormat& format,
                                     const std::string& kind, std::optional<double> offset_hz) {
    std::vector<std::string> lines;
    std::string copy = bytes;
    std::FILE* in = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "rb");
    if (copy.empty()) std::fgetc(in);
    dsp::SampleReader reader(in, format);
    std::string error;
    if (reader.open(error)) {
        Options options;
        options.kind = kind;
        const EmitLine keep = [&](const std::string& l) { lines.push_back(l); };
        if (kind == "auto") {
            options.offset_hz = offset_hz;
            runAutoPath(reader, options, keep);
            std::fclose(in);
            return lines;
        }
        const Kind* k = findKind(kind);
        auto sink = k->makeReader(options, keep);
        runSignalPath(reader, k->shape, offset_hz, *sink);
    }
    std::fclose(in);
    return lines;
}

namespace {

size_t valueAt(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const size_t at = line.find(quoted);
    return at == std::string::npos ? at : at + quoted.size();
}

}  // namespace

std::optional<double> jsonNumber(const std::string& line, const std::string& key) {
    const size_t at = valueAt(line, key);
    if (at == std::string::npos || line[at] == '"') return std::nullopt;
    return std::strtod(line.c_str() + at, nullptr);
}

std::optional<std::string> jsonText(const std::string& line, const std::string& key) {
    const size_t at = valueAt(line, key);
    if (at == std::string::npos || line[at] != '"') return std::nullopt;
    const size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
}

}  // namespace radio::test

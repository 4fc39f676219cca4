// ns per parseLine: the library, the std::regex reference compiling every pattern per call,
// and the reference with each key's patterns compiled once, on the same lines. Then 1 MB
// lines through the library (the reference would overflow its stack on them).

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framereader.h"
#include "line_generator.h"
#include "regex_oracle.h"

namespace {

std::vector<std::string> corpus(LineGenerator::Mix mix) {
    LineGenerator generator(4711, mix);
    std::vector<std::string> lines(1000);
    for (auto& line : lines) line = generator.line();
    return lines;
}

const std::vector<std::string>& lines(std::int64_t mix) {
    static const std::vector<std::string> decoders = corpus(LineGenerator::Mix::Decoders);
    static const std::vector<std::string> everything = corpus(LineGenerator::Mix::Everything);
    return mix == 0 ? decoders : everything;
}

template <typename Reader>
void parseLines(benchmark::State& state, Reader& reader) {
    const auto& input = lines(state.range(0));
    std::size_t i = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        try {
            auto frame = reader.parseLine(input[i], 0.0, "bench");
            frames += frame.has_value();
            benchmark::DoNotOptimize(frame);
        } catch (const std::out_of_range&) {
        }
        if (++i == input.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "decoder lines" : "all generated lines");
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

void BM_ParseLine_Library(benchmark::State& state) {
    FrameReader reader;
    parseLines(state, reader);
}

void BM_ParseLine_RegexCachedPerKey(benchmark::State& state) {
    RegexFrameReader reader(RegexFrameReader::Patterns::CachePerKey);
    parseLines(state, reader);
}

void BM_ParseLine_RegexCompiledPerCall(benchmark::State& state) {
    RegexFrameReader reader(RegexFrameReader::Patterns::CompilePerCall);
    parseLines(state, reader);
}

BENCHMARK(BM_ParseLine_Library)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseLine_RegexCachedPerKey)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseLine_RegexCompiledPerCall)->Arg(0)->Arg(1)->MinTime(2.0);

// ---------------------------------------------------------------------------------------
// 1 MB lines

constexpr std::size_t kMegabyte = 1 << 20;

std::string filler(std::size_t n, const std::string& alphabet) {
    std::string s(n, ' ');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = alphabet.empty() ? static_cast<char>(x & 0xFF) : alphabet[x % alphabet.size()];
    }
    return s;
}

const std::string kValueBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";

std::string hugeLine(std::int64_t kind) {
    switch (kind) {
        case 0:  // a huge quoted value
            return R"({"id": "S1234567", "xdata": ")" +
                   filler(kMegabyte, kValueBytes + " :=,{}[]\\") +
                   R"(", "lat": 48.1, "lon": 11.2, "alt": 1000})";
        case 1:  // a huge bare value
            return "serial=" + filler(kMegabyte, kValueBytes) + " lat=48.1 lon=11.2 alt=1000";
        case 2:  // a long run of blanks between a key and its separator
            return R"({"id": "S1234567", "lat")" + std::string(kMegabyte, ' ') +
                   R"(: 48.1, "lon": 11.2, "alt": 1000})";
        case 3:  // random bytes
            return filler(kMegabyte, "");
        case 4:  // one number of a million digits
            return "lat: " + filler(kMegabyte, "0123456789") + " lon: 1 alt: 2 S1234567";
        default:  // keys over and over, none with a value
            std::string s;
            while (s.size() < kMegabyte) s += "lat:lon:alt:\"id\":type=";
            return s;
    }
}

void BM_ParseHugeLine(benchmark::State& state) {
    const std::string line = hugeLine(state.range(0));
    FrameReader reader;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(reader.parseLine(line, 0.0, "bench"));
        } catch (const std::out_of_range&) {
        }
    }
    static const char* const kNames[] = {"quoted value", "bare value",  "blanks",
                                         "random bytes", "long number", "repeated keys"};
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

BENCHMARK(BM_ParseHugeLine)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

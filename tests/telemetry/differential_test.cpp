// The library against the std::regex reference on the same streams of lines: hand-written
// cases first, then generated lines (1,000,000 by default; --lines=N or the environment
// variable ORVA_DIFF_LINES sets the count, --seed=N the generator's seed).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "differential.h"
#include "line_generator.h"

namespace {

// Set by main before the tests run and read only in GeneratedLinesAgree; the other two tests have
// fixed inputs.
long long g_lines = 1000000;
// Rerunning the same build with the same seed repeats the same lines, so a reported index leads
// back to its line.
std::uint64_t g_seed = 20240501;

// Reports the first few disagreements in full; the count covers all of them.
class Disagreements {
  public:
    // An empty diff means agreement. The counter rises before the limit is tested, so
    // disagreements 1 to 10 are printed and the eleventh is only counted. ADD_FAILURE does not
    // leave the caller's loop.
    void check(const std::string& diff, long long index, const std::string& line) {
        if (diff.empty()) return;
        if (++count_ <= 10) {
            ADD_FAILURE() << "line " << index << ": \"" << printable(line) << "\"\n" << diff;
        }
    }
    long long count() const { return count_; }

  private:
    long long count_ = 0;
};

TEST(FrameReaderDifferential, HandWrittenLinesAgree) {
    const std::vector<std::string> keys = {
        "id",    "serial", "ser", "type",    "subtype", "datetime", "lat",
        "lon",   "long",   "alt", "vel_h",   "freq",    "sats",     "sat",
        "frame", "xdata",  "x",   "gps_lat", "RH",      "rh",       "",
    };
    // Both readers live through the whole list, so a header line early in it still affects later
    // lines. The order of the list is therefore part of the test.
    FrameReader library;
    RegexFrameReader reference;
    Disagreements disagreements;
    long long index = 0;
    for (const std::string& line : LineGenerator::handWrittenLines()) {
        disagreements.check(compareParse(library, reference, line), index, line);
        for (const std::string& key : keys) {
            disagreements.check(compareLookups(reference, line, key), index, line);
        }
        ++index;
    }
    EXPECT_EQ(disagreements.count(), 0);
}

// Every byte value in each place where the patterns classify bytes: blanks around the
// separator and in the position text, word characters around keys and serials, value
// runs, quoted values, header punctuation, digits of times.
TEST(FrameReaderDifferential, EveryByteIsClassifiedAlike) {
    // Each @ is a placeholder, and a template with several gets the same byte in all of them.
    const std::vector<std::string> templates = {
        "lat:@5 lon: 1 alt: 2 S1234567",
        "lat@: 5, lon=1, alt=2, id=S1",
        "@lat: 5 @lon: 1 alt: 2 x@S1234567@y",
        R"({"id": "S1@", "lat"@:@1, "lon": 2, "alt": 3})",
        "serial=AB@CD lat=1 lon=2 alt=3",
        "@[@12] (S12@)",
        "[12]@(S12) gps_lat: 1@lon: 2 alt: 3@vH: 4",
        "gps_lat:@1 lon: 2 alt: 3 vV:@-1 M@10 S1234567",
        R"({"id": "S1", "type": "iMet", "frame": 1, "datetime": "1@:00:00", "lat": 1, "lon": 2, "alt": 3})",
        R"({"id": "@dfm-1", "type": "@DFM", "lat": 1, "lon": 2, "alt": 3})",
    };
    FrameReader library;
    RegexFrameReader reference;
    Disagreements disagreements;
    long long index = 0;
    // An int counter is needed to pass 255 and stop; the cast below turns it into the byte. Ten
    // templates make 2,560 lines, each also looked up under three keys.
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::string& t : templates) {
            std::string line = t;
            for (char& c : line) {
                if (c == '@') c = static_cast<char>(byte);
            }
            disagreements.check(compareParse(library, reference, line), index, line);
            for (const char* key : {"lat", "id", "serial"}) {
                disagreements.check(compareLookups(reference, line, key), index, line);
            }
            ++index;
        }
    }
    EXPECT_EQ(disagreements.count(), 0);
}

TEST(FrameReaderDifferential, GeneratedLinesAgree) {
    LineGenerator generator(g_seed);
    FrameReader library;
    RegexFrameReader reference(RegexFrameReader::Patterns::CachePerKeySkipAbsent);
    Disagreements disagreements;
    std::map<std::string, long long> outcomes;
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < g_lines; ++i) {
        const std::string line = generator.line();
        std::string outcome;
        disagreements.check(compareParse(library, reference, line, &outcome), i, line);
        ++outcomes[outcome];
        // key() draws from the same generator state as line(), so adding or dropping a call here
        // changes the lines that follow for a given seed.
        disagreements.check(compareLookups(reference, line, generator.key(line)), i, line);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(disagreements.count(), 0) << "disagreements in " << g_lines << " lines";

    std::cout << g_lines << " lines (seed " << g_seed << ") in " << elapsed.count() << " s:";
    // The tally shows how many lines gave a frame, none or an exception; a run with hardly any
    // frames would prove little.
    for (const auto& [outcome, n] : outcomes) std::cout << " " << outcome << " " << n << ";";
    std::cout << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken its own flags out of argv, so the loop below meets what is left.
    // The environment is read first, which lets --lines override it.
    if (const char* env = std::getenv("ORVA_DIFF_LINES")) g_lines = std::atoll(env);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind with start 0 can match only at the beginning, which makes it a prefix test; 8 and
        // 7 are the lengths of the two prefixes skipped.
        if (arg.rfind("--lines=", 0) == 0) {
            g_lines = std::atoll(arg.c_str() + 8);
        } else if (arg.rfind("--seed=", 0) == 0) {
            g_seed = std::strtoull(arg.c_str() + 7, nullptr, 10);
        } else {
            std::cerr << "unknown argument: " << arg << "\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}

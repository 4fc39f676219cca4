#pragma once

// Decoder-like lines for the differential test, the benchmark and the fuzz seeds: JSON of
// several decoder styles, key and value text, header and position text, near-miss keys,
// awkward values, random bytes and mutations of all of these. Deterministic for a seed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LineGenerator {
  public:
    // Lines stay below this length so the std::regex reference does not run out of stack.
    static constexpr std::size_t kMaxLine = 2000;

    enum class Mix {
        Everything,  // all styles, garbage and mutations included
        Decoders,    // only well-formed lines as decoders print them
    };

    explicit LineGenerator(std::uint64_t seed, Mix mix = Mix::Everything);

    std::string line();
    // A key for a direct lookup on `line`: a key the parser reads, a near miss, or a word
    // taken from the line itself.
    std::string key(const std::string& line);

    // Hand-written lines covering the documented cases, to be replayed in this order.
    static const std::vector<std::string>& handWrittenLines();

  private:
    std::uint64_t next();
    std::size_t below(std::size_t n);
    bool percent(unsigned p);
    bool odd();  // whether to take an unusual variant, at the current line's noise level
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

    std::string blanks();
    std::string separator();
    std::string digits(std::size_t min, std::size_t max);
    std::string number();
    std::string quotedText();
    std::string serial();
    std::string type();
    std::string datetime();
    std::string valueFor(const std::string& key, bool json);
    std::string anyKey();

    std::string jsonLine();
    std::string keyValueLine();
    std::string headerLine();
    std::string positionLine();
    std::string randomBytes();
    std::string tokenSoup();
    std::string mutate(std::string s);

    std::uint64_t state_;
    Mix mix_;
    unsigned noise_ = 2;  // percent
};

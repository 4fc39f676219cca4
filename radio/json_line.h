#pragma once

#include <cstdint>
#include <string>

namespace radio {

// Builds one JSON object on one line, members in the order they are added. Text is escaped
// (what a sonde sends is untrusted); numbers that are not finite are left out.
class JsonLine {
  public:
    JsonLine& text(const char* key, const std::string& value);
    JsonLine& number(const char* key, double value, int decimals);
    JsonLine& integer(const char* key, int64_t value);
    JsonLine& boolean(const char* key, bool value);
    JsonLine& null(const char* key);  // a member whose value is not known yet
    std::string str() const { return body_ + "}"; }

  private:
    void key(const char* name);
    std::string body_ = "{";
};

}  // namespace radio

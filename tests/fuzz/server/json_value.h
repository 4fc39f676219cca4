#pragma once
// A small strict JSON reader for the fuzzers' checks of what the server
// writes: the grammar of RFC 8259, strings decoded to bytes (\u00XX below
// 0x100 as one byte, as the server's escaping writes them; above as UTF-8),
// bytes from 0x80 up taken as they are. Objects keep their member order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;              // a string's bytes, a number's or a literal's source text
    std::vector<JsonValue> items;  // an array
    std::vector<std::pair<std::string, JsonValue>> members;  // an object, in order
};

class JsonReader {
  public:
    static std::optional<JsonValue> parse(std::string_view in) {
        JsonReader r(in);
        JsonValue v;
        r.space();
        if (!r.value(v, 0)) return std::nullopt;
        r.space();
        if (r.pos_ != in.size()) return std::nullopt;
        return v;
    }

  private:
    explicit JsonReader(std::string_view in) : in_(in) {}

    bool more() const { return pos_ < in_.size(); }
    char peek() const { return in_[pos_]; }
    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }
    bool eat(char c) {
        if (!more() || peek() != c) return false;
        ++pos_;
        return true;
    }
    bool word(std::string_view w) {
        if (in_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    bool digits() {
        const size_t start = pos_;
        while (more() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    bool value(JsonValue& v, int depth) {
        if (depth > 64 || !more()) return false;
        const size_t start = pos_;
        switch (peek()) {
            case 'n':
                v.kind = JsonValue::Null;
                return word("null");
            case 't':
            case 'f':
                v.kind = JsonValue::Bool;
                if (!word("true") && !word("false")) return false;
                v.text = std::string(in_.substr(start, pos_ - start));
                return true;
            case '"':
                v.kind = JsonValue::String;
                return string(v.text);
            case '[':
                v.kind = JsonValue::Array;
                ++pos_;
                space();
                if (eat(']')) return true;
                for (;;) {
                    v.items.emplace_back();
                    space();
                    if (!value(v.items.back(), depth + 1)) return false;
                    space();
                    if (eat(']')) return true;
                    if (!eat(',')) return false;
                }
            case '{':
                v.kind = JsonValue::Object;
                ++pos_;
                space();
                if (eat('}')) return true;
                for (;;) {
                    std::string key;
                    space();
                    if (!string(key)) return false;
                    space();
                    if (!eat(':')) return false;
                    space();
                    v.members.emplace_back(std::move(key), JsonValue());
                    if (!value(v.members.back().second, depth + 1)) return false;
                    space();
                    if (eat('}')) return true;
                    if (!eat(',')) return false;
                }
            default:
                v.kind = JsonValue::Number;
                if (!number()) return false;
                v.text = std::string(in_.substr(start, pos_ - start));
                return true;
        }
    }

    bool number() {
        eat('-');
        if (eat('0')) {
            if (more() && peek() >= '0' && peek() <= '9') return false;
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits()) return false;
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (more()) {
            const unsigned char c = static_cast<unsigned char>(in_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // a raw control byte
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (!more()) return false;
            const char e = in_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (pos_ + 4 > in_.size()) return false;
                    std::uint32_t cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hex(in_[pos_++]);
                        if (h < 0) return false;
                        cp = cp * 16 + static_cast<std::uint32_t>(h);
                    }
                    if (cp < 0x100) {
                        out += static_cast<char>(cp);
                    } else if (cp < 0x800) {
                        out += static_cast<char>(0xC0 | (cp >> 6));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (cp >> 12));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    std::string_view in_;
    size_t pos_ = 0;
};

#include "upload/json_check.h"

#include <cstddef>

namespace upload {
namespace {

class JsonCheck {
  public:
    explicit JsonCheck(std::string_view s) : s_(s) {}
    bool whole_object() {
        space();
        if (!at('{') || !value(0)) return false;
        space();
        return i_ == s_.size();
    }

  private:
    bool more() const { return i_ < s_.size(); }
    bool at(char c) const { return more() && s_[i_] == c; }
    bool digit() const { return more() && s_[i_] >= '0' && s_[i_] <= '9'; }
    void space() {
        while (at(' ') || at('\t') || at('\n') || at('\r')) ++i_;
    }
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    bool hex() {
        if (!more()) return false;
        const char c = s_[i_++];
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    bool string() {
        ++i_;  // the opening quote
        while (more()) {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (!more()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (!hex()) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    bool digits() {
        if (!digit()) return false;
        while (digit()) ++i_;
        return true;
    }
    bool number() {
        if (at('-')) ++i_;
        if (at('0')) {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (at('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }
    // The members of an object or the items of an array, up to `close`.
    template <class Item>
    bool members(char close, Item item) {
        ++i_;
        space();
        if (at(close)) {
            ++i_;
            return true;
        }
        for (;;) {
            if (!item()) return false;
            space();
            if (at(close)) {
                ++i_;
                return true;
            }
            if (!at(',')) return false;
            ++i_;
            space();
        }
    }
    bool value(int depth) {
        if (depth > 64) return false;
        if (at('{'))
            return members('}', [&] {
                if (!at('"') || !string()) return false;
                space();
                if (!at(':')) return false;
                ++i_;
                space();
                return value(depth + 1);
            });
        if (at('[')) return members(']', [&] { return value(depth + 1); });
        if (at('"')) return string();
        if (at('t')) return word("true");
        if (at('f')) return word("false");
        if (at('n')) return word("null");
        return number();
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

bool is_json_object(std::string_view text) {
    return JsonCheck(text).whole_object();
}

}  // namespace upload

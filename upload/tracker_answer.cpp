#include "upload/tracker_answer.h"

#include <cstring>

namespace upload {
namespace {

constexpr int kMaxDepth = 32;
constexpr std::size_t kReasons = 3;  // entries whose messages are kept

// A small JSON reader for the one shape this needs; everything else is
// skipped. Each step gives false where the text stops being JSON.
class Reader {
  public:
    explicit Reader(const std::string& text) : s_(text) {}

    // Moves to the value of the top-level object's member `key`.
    bool object_member(const char* key) {
        skip_space();
        if (!take('{')) return false;
        skip_space();
        if (take('}')) return false;
        for (;;) {
            std::string name;
            skip_space();
            if (!string(&name)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            if (name == key) return true;
            if (!skip_value(0)) return false;
            skip_space();
            if (take(',')) continue;
            return false;
        }
    }

    // Counts the list's entries, keeping the messages of the first few.
    bool errors_list(std::size_t& count, std::string& reason) {
        if (!take('[')) return false;
        skip_space();
        if (take(']')) return true;
        for (;;) {
            skip_space();
            std::string message;
            if (!entry(message)) return false;
            if (count < kReasons && !message.empty()) {
                reason += (reason.empty() ? "" : "; ") + message;
            }
            ++count;
            skip_space();
            if (take(',')) continue;
            return take(']');
        }
    }

  private:
    // An entry's message: the entry itself when it is a text, else its
    // "error_message" member.
    bool entry(std::string& message) {
        if (peek() == '"') return string(&message);
        if (peek() != '{') return skip_value(1);
        take('{');
        skip_space();
        if (take('}')) return true;
        for (;;) {
            std::string name;
            skip_space();
            if (!string(&name)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            if (name == "error_message" && peek() == '"') {
                if (!string(&message)) return false;
            } else if (!skip_value(2)) {
                return false;
            }
            skip_space();
            if (take(',')) continue;
            return take('}');
        }
    }

    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    void skip_space() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]) && s_[i_] != '\0') ++i_;
    }

    // A JSON string; escapes of non-ASCII characters become "?".
    bool string(std::string* out) {
        if (!take('"')) return false;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                if (out) *out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            const char* plain = std::strchr("\"\\/bfnrt", e);
            if (e != '\0' && plain) {
                if (out) *out += "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
            } else if (e == 'u' && i_ + 4 <= s_.size()) {
                unsigned code = 0;
                for (int k = 0; k < 4; ++k) {
                    char h = s_[i_++];
                    code <<= 4;
                    if (h >= '0' && h <= '9') {
                        code |= static_cast<unsigned>(h - '0');
                    } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
                        code |= static_cast<unsigned>((h | 0x20) - 'a' + 10);
                    } else {
                        return false;
                    }
                }
                if (out) *out += code < 0x80 ? static_cast<char>(code) : '?';
            } else {
                return false;
            }
        }
        return false;
    }

    bool skip_value(int depth) {
        if (depth > kMaxDepth) return false;
        char c = peek();
        if (c == '"') return string(nullptr);
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++i_;
            skip_space();
            if (take(close)) return true;
            for (;;) {
                skip_space();
                if (c == '{') {
                    if (!string(nullptr)) return false;
                    skip_space();
                    if (!take(':')) return false;
                    skip_space();
                }
                if (!skip_value(depth + 1)) return false;
                skip_space();
                if (take(',')) continue;
                return take(close);
            }
        }
        // A number, true, false or null: the run of their characters.
        std::size_t start = i_;
        while (i_ < s_.size() && std::strchr("0123456789+-.eEtruefalsn", s_[i_]) &&
               s_[i_] != '\0') {
            ++i_;
        }
        return i_ > start;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace

Refusals refusals_in_answer(const std::string& body, std::size_t batch_size) {
    Refusals r;
    Reader reader(body);
    if (!reader.object_member("errors")) return r;
    std::size_t count = 0;
    std::string reason;
    // A list cut short still names the frames it got to.
    reader.errors_list(count, reason);
    r.frames = count < batch_size ? count : batch_size;
    r.reason = reason;
    return r;
}

}  // namespace upload

#include "flight/answers/xml_text.h"

#include "flight/answers/utf8_text.h"

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += kReplacementCharacter;
                    break;
                }
                if (const size_t n = utf8_length(text, i)) {
                    out.append(text.data() + i, n);
                    i += n;
                    continue;
                }
                out += kReplacementCharacter;
        }
        ++i;
    }
    return out;
}

#include "cli/ServerText.h"

namespace {

constexpr char kEscape = '\x1b';

bool IsFinalByte(char c) {
    return c >= '@' && c <= '~';
}

// Where the escape sequence that starts at start ends (one past it).
std::size_t SkipEscape(const std::string& text, std::size_t start) {
    std::size_t i = start + 1;
    if (i >= text.size()) {
        return i;
    }
    if (text[i] == '[') {  // CSI: parameters up to a final byte
        ++i;
        while (i < text.size() && !IsFinalByte(text[i])) {
            ++i;
        }
        return i + 1;
    }
    if (text[i] == ']' || text[i] == 'P' || text[i] == '_' || text[i] == '^') {
        // OSC and other strings: up to BEL or ESC backslash
        while (++i < text.size()) {
            if (text[i] == '\x07') {
                return i + 1;
            }
            if (text[i] == kEscape && i + 1 < text.size() && text[i + 1] == '\\') {
                return i + 2;
            }
        }
        return i;
    }
    return i + 1;  // a two-byte sequence
}

}  // namespace

std::string OneLine(const std::string& text, std::size_t maxBytes) {
    std::string line;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == kEscape) {
            i = SkipEscape(text, i);
            continue;
        }
        // C1 controls, U+0080 to U+009F, are two bytes in UTF-8: C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            i += 2;
            continue;
        }
        ++i;
        if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ' ') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else if (byte >= 0x20 && byte != 0x7F) {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    if (line.size() <= maxBytes) {
        return line;
    }
    const std::string ellipsis = "\xE2\x80\xA6";
    std::size_t cut = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a character
    }
    return line.substr(0, cut) + ellipsis;
}

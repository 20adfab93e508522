/*
 * Small text helpers: number and date formatting, substring replacement and case-insensitive
 * search, trimming and case conversion, scaling the channels of a packed RGB color, and turning
 * server text into one printable line. OneLineServerText walks its input byte by byte. With the
 * two helpers in the anonymous namespace it drops terminal escape sequences, control characters
 * and malformed UTF-8. It also collapses whitespace and cuts at a length limit.
 */
#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "common/Trace.h"

std::string FormatDouble(double value, std::uint16_t decimals) {
    char buffer[64];
    // Two decimals takes the fixed format; any other count is passed as the precision, so 3.14159
    // with 3 gives "3.142".
    if (decimals == 2) {
        std::snprintf(buffer, sizeof buffer, "%.2f", value);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals), value);
    }
    return buffer;
}

std::string GetNumericDateAndTimeString(std::int64_t time) {
    // -1 stands for no time and gives an empty string.
    if (time == -1) {
        return {};
    }
    const auto value = static_cast<std::time_t>(time);
    std::tm local{};
    const std::tm* tmStruct = localtime_r(&value, &local);
    if (tmStruct == nullptr) {
        ASSERT(tmStruct != NULL);
        return {};
    }
    char buffer[64];
    // Month, day and time fields are zero-padded to two digits, in local time.
    std::snprintf(buffer, sizeof buffer, "%4d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

std::string GetDateAndTimeString(std::int64_t time) {
    // Here -1 means the current time, unlike GetNumericDateAndTimeString; %c gives the locale's
    // own date and time form.
    const std::time_t value = time == -1 ? std::time(nullptr) : static_cast<std::time_t>(time);
    std::tm local{};
    if (localtime_r(&value, &local) == nullptr) {
        ASSERT_FAILED("localtime failed!");
        return {};
    }
    char buffer[64];
    if (std::strftime(buffer, sizeof buffer, "%c", &local) == 0) {
        ASSERT_FAILED("strftime failed!");
        return {};
    }
    return buffer;
}

int ReplaceAll(std::string& text, const std::string& find, const std::string& replacement) {
    // An empty pattern would match everywhere without advancing, so it replaces nothing.
    if (find.empty()) {
        return 0;
    }
    int count = 0;
    for (auto position = text.find(find); position != std::string::npos;
         position = text.find(find, position + replacement.size())) {
        text.replace(position, find.size(), replacement);
        ++count;
    }
    return count;
}

namespace {
// Only ASCII letters are folded, whatever the locale; other bytes, UTF-8 included, must match
// exactly.
char FoldAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
}  // namespace

std::string::size_type FindNoCase(const std::string& text, const std::string& pattern) {
    // An empty text finds nothing, even an empty pattern; a non-empty text finds an empty pattern
    // at 0.
    if (text.empty() || pattern.size() > text.size()) {
        return std::string::npos;
    }
    for (std::string::size_type start = 0; start + pattern.size() <= text.size(); ++start) {
        std::string::size_type i = 0;
        while (i < pattern.size() &&
               FoldAsciiLetter(text[start + i]) == FoldAsciiLetter(pattern[i])) {
            ++i;
        }
        if (i == pattern.size()) {
            return start;
        }
    }
    return std::string::npos;
}

std::string Trim(const char* text) {
    if (text == nullptr) {
        return {};
    }
    const std::string value(text);
    // The cast keeps bytes above 0x7F from reaching isspace as negative values.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::string::size_type begin = 0;
    while (begin < value.size() && isSpace(value[begin])) {
        ++begin;
    }
    std::string::size_type end = value.size();
    while (end > begin && isSpace(value[end - 1])) {
        --end;
    }
    return value.substr(begin, end - begin);
}

void MakeLower(std::string& text) {
    for (char& c : text) {
        // std::tolower follows the current C locale, unlike FoldAsciiLetter.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

void MakeUpper(std::string& text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

std::string ToLower(std::string text) {
    MakeLower(text);
    return text;
}

std::string ToUpper(std::string text) {
    MakeUpper(text);
    return text;
}

std::uint32_t ScaleColor(std::uint32_t color, float percent) {
    std::uint32_t result = 0;
    // Only the low three bytes are scaled and kept, and the top byte of `color` is dropped:
    // 0x804020 at 50 gives 0x402010.
    for (int shift = 0; shift < 24; shift += 8) {
        const auto channel = static_cast<float>((color >> shift) & 0xFF);
        const auto scaled = static_cast<std::int64_t>(channel * percent / 100.0F);
        result |= (static_cast<std::uint32_t>(scaled) & 0xFF) << shift;
    }
    return result;
}

namespace {

// Length of the valid UTF-8 sequence at text[i] (1 for ASCII), 0 when it is malformed.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
    const auto first = static_cast<unsigned char>(text[i]);
    // 0x80 to 0xBF are continuation bytes and 0xC0, 0xC1 would only begin overlong forms, while
    // 0xF5 and up would exceed U+10FFFF, so all count as malformed leads.
    const std::size_t length = first < 0x80   ? 1
                               : first < 0xC2 ? 0
                               : first < 0xE0 ? 2
                               : first < 0xF0 ? 3
                               : first < 0xF5 ? 4
                                              : 0;
    // A sequence cut off by the end of the text is malformed too.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Index just past the terminal escape sequence that starts with ESC at text[i].
std::size_t SkipEscapeSequence(const std::string& text, std::size_t i) {
    ++i;
    if (i < text.size() && text[i] == '[') {  // CSI: parameters, then a final byte
        for (++i; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Example: "\x1B[31m" passes ESC, '[', '3' and '1' and stops just past 'm', the first
            // byte from 0x40 to 0x7E.
            if (c >= 0x40 && c <= 0x7E) {
                return i + 1;
            }
        }
        // An unterminated sequence swallows the rest of the text.
        return i;
    }
    if (i < text.size() && text[i] == ']') {  // OSC: up to BEL or ESC backslash
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\a') {
                return i + 1;
            }
            if (text[i] == '\x1B') {
                return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i + 1;
            }
        }
        return i;
    }
    return i < text.size() ? i + 1 : i;  // a two-character escape
}

}  // namespace

std::string OneLineServerText(const std::string& text, std::size_t maxLength) {
    std::string out;
    // At most maxLength bytes plus the three of "...".
    out.reserve(std::min(text.size(), maxLength + 3));
    bool cut = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\x1B') {
            i = SkipEscapeSequence(text, i);
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // Runs of whitespace become one space, and none is added at the start.
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        // Other C0 controls, DEL, the C1 controls (U+0080 to U+009F) and malformed bytes.
        if (length == 0 || c < 0x20 || c == 0x7F ||
            (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            // A malformed byte is skipped alone so the next byte may start a valid sequence; a
            // valid sequence that is a C1 control is skipped whole.
            i += length == 0 ? 1 : length;
            continue;
        }
        // A character that does not fit whole ends the text, so a multibyte character is never
        // split: "abcd" with maxLength 3 gives "abc...".
        if (out.size() + length > maxLength) {
            cut = true;
            break;
        }
        out.append(text, i, length);
        i += length;
    }
    // A space kept just before the cut is dropped too: "ab cd" with maxLength 3 gives "ab...".
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    if (!out.empty() && out.front() == ' ') {
        out.erase(0, 1);
    }
    return cut ? out + "..." : out;
}

/*
 * Percent-encodes text byte by byte: letters, digits and the characters listed in PassesUnchanged
 * are copied, and every other byte becomes % and two upper-case hex digits. URLEncodedLength
 * counts the same way, so the output can be reserved in one step.
 */
#include <cstring>

#include "common/Trace.h"
#include "curl/Curl.h"

namespace curl {

namespace {

bool PassesUnchanged(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // strchr would match the list's own terminator, so the zero byte is excluded first and is
    // encoded as %00.
    return c != '\0' && std::strchr("?@/;:=+$-_.*", c) != nullptr;
}

int InputLength(const char* input, int length) {
    // A negative length means the input is NUL-terminated.
    return length < 0 ? static_cast<int>(std::strlen(input)) : length;
}

}  // namespace

void URLEncode(std::string& out, const char* input, int length) {
    ASSERT(input != NULL);
    if (input == nullptr) {
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const int count = InputLength(input, length);
    out.reserve(out.size() + static_cast<std::size_t>(URLEncodedLength(input, count)));
    for (int i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (PassesUnchanged(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Example: a space, 0x20, gives %20, so "a b" becomes "a%20b", of length 1 + 3 + 1 =
            // 5.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

std::string URLEncode(const char* input, int length) {
    std::string out;
    URLEncode(out, input, length);
    return out;
}

int URLEncodedLength(const char* input, int length) {
    if (input == nullptr) {
        return 0;
    }
    const int count = InputLength(input, length);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        total += PassesUnchanged(static_cast<unsigned char>(input[i])) ? 1 : 3;
    }
    return total;
}

}  // namespace curl

/*
 * Makes request text fit for a log line: EscapeForLog writes control bytes, DEL and the backslash
 * as \xNN, and IsNumericAddress accepts only text that inet_pton reads as IPv4 or IPv6.
 */
#include "relay/LogText.h"

#include <arpa/inet.h>

namespace Relay {

std::string EscapeForLog(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool IsNumericAddress(const std::string& text) {
    // Sized for the larger IPv6 form; the parsed bytes are thrown away, only the result matters.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace Relay

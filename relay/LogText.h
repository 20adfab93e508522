// What may go into a log line from a request: control characters escaped, so a request
// cannot start a line of its own, and only a client address that parses as one.
#pragma once

#include <string>

namespace Relay {

// Bytes below 0x20, 0x7F and the backslash as \xNN; everything else as it is.
std::string EscapeForLog(const std::string& text);
// True for a numeric IPv4 or IPv6 address.
bool IsNumericAddress(const std::string& text);

}  // namespace Relay

/*
 * Builds and traces Error values; a null message becomes an empty one, and trace writes a line
 * such as "prefix{5, not fatal} [message]".
 */
#include "common/Error.h"

#include "common/Trace.h"

namespace Brisvane {

Error::Error(const char* message, bool fatal, std::int32_t code)
    : _message(message != nullptr ? message : ""), _fatal(fatal), _code(code) {}

Error::Error(const std::string& message, bool fatal, std::int32_t code)
    : _message(message), _fatal(fatal), _code(code) {}

void Error::reset() {
    _message.clear();
    _fatal = false;
    _code = 0;
}

void Error::trace(const char* prefix) const {
    TRACE("%s{%d, %sfatal} [%s]\n", prefix != nullptr ? prefix : "", _code, _fatal ? "" : "not ",
          _message.c_str());
}

}  // namespace Brisvane

/*
 * Sends the trace log to a file in a temporary directory while the object lives and reads it back,
 * whole or with its time stamps and origins removed.
 */
#include "tests/support/LogCapture.h"

#include <regex>

#include "common/LogTrace.h"

namespace testing_support {

LogCapture::LogCapture() : _path(_dir.file("Velmora.txt")) {
    LogTrace::setMaximumSize(LogTrace::kDefaultMaximumKilobytes);
    LogTrace::setLogFile(_path);
}

LogCapture::~LogCapture() {
    LogTrace::setLogFile("");
}

std::string LogCapture::messages() const {
    static const std::regex stamp(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d \[ *\d+/ *\d+\] )");
    return std::regex_replace(contents(), stamp, "");
}

}  // namespace testing_support

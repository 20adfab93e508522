/*
 * Both functions trace where a foreign exception was caught, file an assertion report for that
 * source line and throw a Brisvane::Error with the message.
 */
#include "common/TranslateExceptions.h"

#include <string>

#include "common/Trace.h"
#include "platform/ThreadId.h"

namespace Brisvane {

void ThrowTranslated(const std::exception& _e, const char* file, int line) {
    std::string __message;
    // Under IGNORE_ERRORS a throwing append cannot escape before the Error is thrown; the message
    // keeps whatever was appended.
    IGNORE_ERRORS(__message += _e.what());
    TRACE("[0x%x] Caught std::exception @ {%s:%d}: [%s]\n",
          static_cast<unsigned>(Windows::GetCurrentThreadId()), file, line, __message.c_str());
    ReportFailedCheck("ASSERT", file, line, "\"Caught std::exception!\"");
    throw Error(__message, true, 0);
}

void ThrowTranslatedUnknown(const char* file, int line) {
    const char* const message = "An unknown exception has occurred";
    TRACE("Caught unknown exception @ {%s:%d}: [%s]\n", file, line, message);
    ReportFailedCheck("ASSERT", file, line, "\"Caught an unknown exception!\"");
    throw Error(message, true, 0);
}

}  // namespace Brisvane

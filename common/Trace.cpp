/*
 * Formats trace text into a fixed stack buffer and hands it to LogTrace, skipping even the
 * formatting when tracing is off. The check and ignored-error reports behind ASSERT, VERIFY and
 * IGNORE_ERRORS are built on Trace, so they share its 4,095-character limit and its silence when
 * tracing is disabled.
 */
#include "common/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "common/LogTrace.h"

namespace Brisvane {

namespace {
constexpr int kTraceBufferSize = 4096;
}

void Trace(const char* format, ...) noexcept {
    if (format == nullptr || !LogTrace::isEnabled()) {
        return;
    }
    char buffer[kTraceBufferSize] = {};
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer output at 4,095 characters and still terminates it.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    try {
        LogTrace::write(buffer, -1);
    } catch (...) {
        // A trace call never throws; the line is lost.
    }
}

void TraceWide(const wchar_t* format, ...) noexcept {
    if (format == nullptr || !LogTrace::isEnabled()) {
        return;
    }
    wchar_t buffer[kTraceBufferSize] = {};
    va_list args;
    va_start(args, format);
    // vswprintf fails outright on overflow; the buffer still holds the cut text.
    std::vswprintf(buffer, kTraceBufferSize, format, args);
    va_end(args);
    buffer[kTraceBufferSize - 1] = L'\0';
    try {
        LogTrace::writeWide(buffer, -1);
    } catch (...) {
    }
}

void ReportFailedCheck(const char* kind, const char* file, int line,
                       const char* expression) noexcept {
    // This goes through Trace, so with tracing off a failed check leaves no mark at all.
    Trace("**** %s FAILED **** [ File %s, Line %d ]\n\t[ Expression = %s ]\n", kind, file, line,
          expression);
}

void ReportIgnoredError(const char* expression, const char* message) noexcept {
    Trace("%s failed: [%s] (ignored).\n", expression, message);
}

}  // namespace Brisvane

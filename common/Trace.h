// Trace calls and assertion reports. None of them throws and none stops the program:
// a failed check is written to the trace log and execution goes on.
#pragma once

#include <string>

#include "common/Error.h"

namespace Brisvane {

// Formats into a 4,096-byte stack buffer (at most 4,095 characters) and hands the text
// to the log writer.
void Trace(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// The same for wide text; the result is written as UTF-8.
void TraceWide(const wchar_t* format, ...) noexcept;

// "**** <kind> FAILED **** [ File f, Line n ]\n\t[ Expression = e ]\n"
void ReportFailedCheck(const char* kind, const char* file, int line,
                       const char* expression) noexcept;
// "<expression> failed: [<message>] (ignored).\n"
void ReportIgnoredError(const char* expression, const char* message) noexcept;

}  // namespace Brisvane

#define TRACE(...) ::Brisvane::Trace(__VA_ARGS__)
#define TRACEW(...) ::Brisvane::TraceWide(__VA_ARGS__)

#define ASSERT(condition)               \
    ((condition) ? static_cast<void>(0) \
                 : ::Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, #condition))

#define VERIFY(condition)               \
    ((condition) ? static_cast<void>(0) \
                 : ::Brisvane::ReportFailedCheck("VERIFY", __FILE__, __LINE__, #condition))

// The house form of an unrecoverable check: an always-false assertion whose expression text
// is the quoted sentence, e.g. ASSERT_FAILED("Unable to open the file!").
#define ASSERT_FAILED(sentence) \
    ::Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, #sentence)

// Runs the expression; whatever it throws is logged and swallowed.
#define IGNORE_ERRORS(expression)                                                               \
    do {                                                                                        \
        try {                                                                                   \
            expression;                                                                         \
        } catch (const ::Brisvane::Error& _ignoredError) {                                      \
            ::Brisvane::ReportIgnoredError(#expression, _ignoredError.what());                  \
            ::Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, "\"" #expression "\""); \
        } catch (...) {                                                                         \
            ::Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, "\"" #expression "\""); \
        }                                                                                       \
    } while (false)

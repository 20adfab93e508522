// The exception fence: only Brisvane::Error leaves a guarded block; standard and unknown
// exceptions become fatal errors after a trace line and an assertion report.
#pragma once

#include <exception>
#include <utility>

#include "common/Error.h"

namespace Brisvane {

[[noreturn]] void ThrowTranslated(const std::exception& exception, const char* file, int line);
[[noreturn]] void ThrowTranslatedUnknown(const char* file, int line);

template <typename Block>
decltype(auto) TranslateExceptions(const char* file, int line, Block&& block) {
    try {
        return std::forward<Block>(block)();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& exception) {
        ThrowTranslated(exception, file, line);
    } catch (...) {
        ThrowTranslatedUnknown(file, line);
    }
}

}  // namespace Brisvane

// TRANSLATE_EXCEPTIONS({ statements; }) runs the statements inside the fence; the reported
// source line is the one where the fence stands.
#define TRANSLATE_EXCEPTIONS(...) \
    ::Brisvane::TranslateExceptions(__FILE__, __LINE__, [&]() { __VA_ARGS__; })

/*
 * Turns UTF-16 or wide text into UTF-8. Code units are paired into code points, each point is
 * encoded as one to four bytes, and points that cannot be encoded become U+FFFD. The C-style
 * overload returns a calloc'd, zero-terminated buffer for the caller to release, and the string
 * overloads copy from it or encode directly. Both accepted code pages give the same UTF-8.
 */
#include "common/Unicode.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/MallocSentry.h"
#include "common/Trace.h"
#include "common/WindowsErrorMessage.h"
#include "platform/LastError.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    // Points beyond Unicode or inside the surrogate range cannot be encoded and become U+FFFD,
    // which takes three bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = kReplacement;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16ToUtf8(const char16_t* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        // A high surrogate pairs only with a following low one: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600. Any other surrogate goes through alone and becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::size_t MeasureUtf16(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

void ReportConversionFailure() {
    ASSERT_FAILED("WideCharToMultiByte failed (0)");
    TRACE("UnicodeToMBStr: Failed: [%s]\n", windowsErrorMessage(Windows::GetLastError()).c_str());
}

}  // namespace

char* UnicodeToMBStr(unsigned codePage, const char16_t* text, int length, int* resultLength) {
    // Zeroed first, so every null return leaves a length of 0.
    if (resultLength != nullptr) {
        *resultLength = 0;
    }
    ASSERT(text != NULL);
    if (text == nullptr || length == 0) {
        return nullptr;
    }
    if (codePage != CP_ACP && codePage != CP_UTF8) {
        Windows::SetLastError(Windows::ERROR_INVALID_PARAMETER);
        ReportConversionFailure();
        return nullptr;
    }
    // A negative length measures up to the terminator; a given length is taken as it is, embedded
    // zeros included.
    const std::size_t count = length < 0 ? MeasureUtf16(text) : static_cast<std::size_t>(length);
    const std::string converted = Utf16ToUtf8(text, count);
    auto* const buffer = static_cast<char*>(std::calloc(converted.size() + 1, 1));
    if (buffer == nullptr) {
        Windows::SetLastError(Windows::ERROR_NOT_ENOUGH_MEMORY);
        ReportConversionFailure();
        return nullptr;
    }
    converted.copy(buffer, converted.size());  // calloc left the terminator in place
    if (resultLength != nullptr) {
        *resultLength = static_cast<int>(converted.size());
    }
    return buffer;
}

std::string UnicodeToMBStr(const char16_t* text, int length, unsigned codePage) {
    int resultLength = 0;
    const MallocSentry buffer(UnicodeToMBStr(codePage, text, length, &resultLength));
    if (buffer.get() == nullptr) {
        return {};
    }
    // Built from the reported length rather than the terminator, so zeros inside the text survive.
    return std::string(static_cast<const char*>(buffer.get()),
                       static_cast<std::size_t>(resultLength));
}

std::string UnicodeToMBStr(const wchar_t* text, int length) {
    if (text == nullptr || length == 0) {
        return {};
    }
    const std::size_t count = length < 0 ? std::wcslen(text) : static_cast<std::size_t>(length);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each wchar_t is taken as a whole code point; no surrogate pairs are formed here.
        AppendUtf8(out, static_cast<char32_t>(text[i]));
    }
    return out;
}

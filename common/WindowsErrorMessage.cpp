/*
 * Turns a numeric error code into a sentence. A fixed table of own texts is consulted first, then
 * the system's message text, trimmed of its line end and full stop. When neither exists, the
 * failure of the lookup itself is traced and a placeholder or an empty text is returned. Any
 * exception yields an empty text.
 */
#include "common/WindowsErrorMessage.h"

#include <cstdio>

#include "common/Trace.h"
#include "platform/SystemMessage.h"

namespace {

struct OwnText {
    std::uint32_t code;
    const char* text;
};

constexpr const char* kCannotRun = "The operating system cannot run the application";

constexpr OwnText kOwnTexts[] = {
    {34, "The wrong diskette is in the drive. Please insert the correct diskette"},
    {106, "Insert the diskette for the drive"},
    {129, "The application cannot be run in Win32 mode"},
    {182, kCannotRun},
    {188, kCannotRun},
    {189, kCannotRun},
    {190, kCannotRun},
    {191, "Cannot run the application in Win32 mode"},
    {192, kCannotRun},
    {193, "Not a valid Win32 application"},
    {194, kCannotRun},
    {195, kCannotRun},
    {198, kCannotRun},
    {201, kCannotRun},
    {202, kCannotRun},
    {216, "The image file is valid, but is for a machine type other than the current machine"},
    {317, "The system cannot find the message text in the message file"},
    {0x80030002, "The file could not be found"},
    {0x80030003, "The path could not be found"},
    {0x80030050, "The file already exists"},
    {0x800300FB, "The file is not a valid compound file"},
    {0x800300FC, "The name is not valid"},
    {0x80030104, "The compound file was produced with an incompatible version of storage"},
    {0x80030105, "The compound file was produced with a newer version of storage"},
};

const char* FindOwnText(std::uint32_t code) {
    // A linear scan in which the first entry with the code wins.
    for (const auto& entry : kOwnTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

}  // namespace

std::string windowsErrorMessage(std::uint32_t code, bool useOwnTexts, bool emptyIfUnknown) {
    try {
        if (useOwnTexts) {
            if (const char* own = FindOwnText(code)) {
                return own;
            }
        }
        if (auto text = Windows::FormatSystemMessage(code)) {
            std::string result = std::move(*text);
            // Only one trailing "\r\n" and then one full stop are removed: "Access is denied.\r\n"
            // becomes "Access is denied".
            if (result.size() >= 2 && result.compare(result.size() - 2, 2, "\r\n") == 0) {
                result.resize(result.size() - 2);
            }
            if (!result.empty() && result.back() == '.') {
                result.pop_back();
            }
            return result;
        }
        // Read right after the failed lookup, this gives why no text was found. A value equal to
        // the asked code, or the plain not-found code, says nothing new and is not traced.
        const std::uint32_t failure = Windows::GetLastError();
        if (failure != code && failure != Windows::ERROR_MR_MID_NOT_FOUND) {
            TRACE("Error processing code (0x%x): [%s / %d]\n", code,
                  windowsErrorMessage(failure, true, false).c_str(), static_cast<int>(failure));
        }
        if (emptyIfUnknown) {
            return {};
        }
        // Forty bytes hold the longest result, "Unknown error (0xFFFFFFFF)", together with its
        // terminator.
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "Unknown error (0x%x)", code);
        return buffer;
    } catch (...) {
        return {};
    }
}

// The system's message texts for the layer's error codes.
#pragma once

#include <optional>
#include <string>

#include "platform/LastError.h"

namespace Windows {

// The system text for a code, ending in ".\r\n" as system texts do. When the code has no
// text, the result is empty and the last error becomes ERROR_MR_MID_NOT_FOUND.
std::optional<std::string> FormatSystemMessage(DWORD code);

// One line of diagnostic output for a developer (standard error).
void OutputDebugString(const char* text);

}  // namespace Windows

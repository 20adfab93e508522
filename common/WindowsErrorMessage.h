// Text for a Windows-style error code or an OLE storage status.
#pragma once

#include <cstdint>
#include <string>

// Own texts first (when useOwnTexts), then the system text without its final full stop
// and line end; "Unknown error (0x…)" or an empty text when no text exists.
std::string windowsErrorMessage(std::uint32_t code, bool useOwnTexts = true,
                                bool emptyIfUnknown = false);

// Replaces a file in one step: the text goes to a temporary file in the same directory,
// which is flushed to disk and renamed over the target, so a reader sees the old file or
// the new one, never a part.
#pragma once

#include <sys/types.h>

#include <string>

// Throws std::runtime_error with the reason when the file cannot be written.
void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode);

// Writes a file that a user keeps (a report, a textfile, a CSV file, a token) so that no
// reader sees a part of it and no link redirects it:
// - a regular file, or no file yet, is replaced in one step: the text goes to a temporary
//   file in the same folder, which is flushed to disk and renamed over the target (a link
//   put there meanwhile is replaced, never followed);
// - a FIFO or character device (a pipe, /dev/null, /dev/stdout), also through a symbolic
//   link, is written in place: renaming over it would put a file where the device was. A
//   FIFO that nobody reads is refused, not waited on;
// - anything else is refused, a symbolic link to a file or a folder included.
#pragma once

#include <sys/types.h>

#include <string>

// Throws std::runtime_error with the reason when the file cannot be written.
void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode);
// Why WriteFileAtomically would not write path ("'FILE' is a symbolic link"); empty when it
// would. Checked before a run, so that a run is not spent on a result that cannot be kept.
std::string OutputFileProblem(const std::string& path);

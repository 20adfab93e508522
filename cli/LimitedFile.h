// Reads a small input file whole without trusting the path: only a regular file is read, up
// to a size limit, and a FIFO or device is never opened for long enough to wait on it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

enum class ReadProblem {
    None,
    System,      // open or read failed; error holds errno (EISDIR for a directory, ELOOP
                 // for a refused symbolic link)
    NotRegular,  // a FIFO, device or socket
    TooLarge,
    OtherOwner,  // private files only
    Shared,      // private files only: group or others have some access; mode holds it
};

struct LimitedRead {
    std::string text;
    ReadProblem problem = ReadProblem::None;
    int error = 0;
    mode_t mode = 0;
};

struct FileRules {
    std::size_t maxBytes = 0;
    // A secret: not through a symbolic link, owned by this user, no group or other bits.
    bool privateToUser = false;
};

LimitedRead ReadLimitedFile(const std::string& path, const FileRules& rules);
// "64 KiB", "4 MiB": a size limit as the messages give it.
std::string SizeText(std::size_t bytes);

// The trace log: the single sink of all trace text. Off until a log file is set; each write
// appends one stamped piece (local time, process and thread id, the text) to a plain file
// that is kept under a size limit by cutting off its oldest part in place.
#pragma once

#include <string>

namespace LogTrace {

constexpr int kDefaultMaximumKilobytes = 5000;
// Written when logging starts: a line feed, 71 equals signs, a line feed.
constexpr const char* kSeparator =
    "\n=======================================================================\n";

// Starts logging to fileName when that file already exists.
void StartLoggingIfNecessary(const char* fileName, int maximumKilobytes);
// Sets the log file path; an empty path turns logging off.
void setLogFile(const std::string& path);
void setMaximumSize(int kilobytes);
// Appends one stamped piece; length -1 measures the text.
void write(const char* text, int length = -1);
// Converts wide text to UTF-8 and writes it.
void writeWide(const wchar_t* text, int length = -1);
// True while a log file is set.
bool isEnabled() noexcept;

// Starts logging to directory + "/" + name when the directory exists and writes the
// separator and the "Logging to file" line; true when logging started. The program calls
// StartLoggingIfNecessary (startup/StartupReport.h), which adds the start-up report.
bool StartLoggingInDirectory(const std::string& directory, const std::string& name,
                             int maximumKilobytes = kDefaultMaximumKilobytes);

}  // namespace LogTrace

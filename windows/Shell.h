// Opening files and web addresses with the desktop's own applications.
//
// The launcher is xdg-open; the file or URL always reaches it as one entry of an argument
// vector, never through a shell, so no character in it can change what runs.
#pragma once

#include <functional>
#include <string>

namespace Windows {

// Opens fileName (a file, a folder or a URL) through xdg-open with the verb ("open"; null
// or empty means the same). With parameters, fileName is started as a program instead and
// the parameters, split into words the way a command line is, are its arguments.
// Returns a value above 32 on success. Throws a not fatal Brisvane::Error on failure, its
// code being the classic shell result: 31 when no application handles the file, 2 when the
// file does not exist; any other failure is "Unable to launch the program".
int LaunchWithShell(const char* fileName, const char* verb, const char* parameters);

// Opens a web address in the user's browser: xdg-open first; when that fails, the commands
// of $BROWSER in turn, then x-www-browser. The fallbacks are started without waiting. Throws
// a not fatal Brisvane::Error with the system's message when no browser could be started.
void OpenURL(const char* url);

// The same without waiting for xdg-open, for a window thread: returns once the launcher is
// started. When it ends with a failure, the fallbacks are tried then, and when none of them
// starts either, failed runs with the reason from the calling thread's main context. Throws
// as OpenURL does when nothing at all could be started at once.
void OpenURLAsync(const char* url, std::function<void(const std::string& reason)> failed);

}  // namespace Windows

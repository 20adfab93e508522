// Facts about the machine and the process for the start-up report. Each query throws a
// Brisvane::Error when the system cannot answer, after its own report in the log.
#pragma once

#include <cstdint>
#include <string>

namespace Windows {

// Seconds since 1970 at which the machine started: now minus /proc/uptime. Cached once
// known.
std::int64_t GetBootTime();
// Seconds since the machine started.
std::int32_t GetUptime();
// The display ($WAYLAND_DISPLAY or $DISPLAY), "\", and $XDG_CURRENT_DESKTOP ("Default"
// when unset), e.g. ":0\GNOME". Throws when the process has no display.
std::string GetCurrentDesktopString();
// The process's session (getsid).
std::int32_t GetSessionID();
// True when running with effective user id 0.
bool IsProcessElevated();
// True unless the process personality makes readable memory executable.
bool IsProcessDEPEnabled();
// True when the processor enforces no-execute pages (the "nx" flag of /proc/cpuinfo).
bool IsDEPAlwaysOn();
// True: every system this runs on has the elevation and DEP facts.
bool IsWindowsVistaOrLater();
// The system's description (PRETTY_NAME of os-release); the first successful call writes
// the detection line with the kernel's version numbers.
std::string GetOSDescription();

// The detection line's parts, from a kernel release such as "6.1.0-18-amd64".
struct KernelVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
};
KernelVersion ParseKernelRelease(const std::string& release);
// PRETTY_NAME of an os-release text (quotes and escapes removed); empty when absent.
std::string PrettyNameOf(const std::string& osRelease);

}  // namespace Windows

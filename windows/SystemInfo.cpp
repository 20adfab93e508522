/*
 * Answers start-up queries about the machine and the process from the environment, /proc, uname
 * and os-release, throwing Brisvane::Error after a log line when a source can't be read. The OS
 * description is detected once under a mutex and kept in a shared record. The boot time is kept in
 * a function-local static that is not locked. The parsing helpers ParseKernelRelease and
 * PrettyNameOf are public, so their rules can be checked without the system files.
 */
#include "windows/SystemInfo.h"

#include <sys/personality.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/Error.h"
#include "common/Trace.h"

namespace Windows {

namespace {

// The mutex guards both other fields; description is meaningful only once detected is true.
struct OSInfo {
    std::mutex mutex;
    bool detected = false;
    std::string description;
};

OSInfo& GetOSInfo() {
    // Allocated once and never deleted, so the record stays valid even for calls made during
    // static destruction.
    static OSInfo* const info = new OSInfo;
    return *info;
}

// An unopenable file gives an empty string, which PrettyNameOf treats as having no PRETTY_NAME.
std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// os-release values may be quoted with shell-style escapes.
std::string Unquote(std::string value) {
    // Matching quotes are stripped first, then each backslash is dropped and the character after
    // it kept, so "A \"B\"" becomes A "B". A lone trailing backslash is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        result += value[i];
    }
    return result;
}

bool HasDisplay() {
    const char* const wayland = std::getenv("WAYLAND_DISPLAY");
    const char* const x11 = std::getenv("DISPLAY");
    return (wayland != nullptr && *wayland != '\0') || (x11 != nullptr && *x11 != '\0');
}

}  // namespace

KernelVersion ParseKernelRelease(const std::string& release) {
    KernelVersion version;
    // Fields that don't parse stay 0. For example, "6.1.0-18-amd64" gives 6.1.0 and "5.10" gives
    // 5.10.0.
    std::sscanf(release.c_str(), "%d.%d.%d", &version.major, &version.minor, &version.build);
    return version;
}

std::string PrettyNameOf(const std::string& osRelease) {
    std::istringstream lines(osRelease);
    for (std::string line; std::getline(lines, line);) {
        // This is a prefix test; 12 is the length of "PRETTY_NAME=". The first such line wins.
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            return Unquote(line.substr(12));
        }
    }
    return {};
}

std::int64_t GetBootTime() {
    // -1 marks "not yet computed".
    static std::int64_t cached = -1;  // first used on the main thread, during start-up
    if (cached != -1) {
        return cached;
    }
    std::ifstream in("/proc/uptime");
    double uptime = 0;
    if (!(in >> uptime)) {
        ASSERT_FAILED("Unable to read /proc/uptime!");
        throw Brisvane::Error("Unable to read the system's uptime");
    }
    // The uptime is truncated to whole seconds: with now 1000 and uptime 250.7, the boot time is
    // 750.
    cached = static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(uptime);
    return cached;
}

std::int32_t GetUptime() {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(std::time(nullptr)) - GetBootTime());
}

std::string GetCurrentDesktopString() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Wayland is preferred over X11 when both are set.
    const char* display = wayland != nullptr && *wayland != '\0' ? wayland : std::getenv("DISPLAY");
    if (!HasDisplay() || display == nullptr) {
        TRACE("GetCurrentDesktopString: No display.\n");
        throw Brisvane::Error("The process has no display");
    }
    const char* const desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return std::string(display) + "\\" +
           (desktop != nullptr && *desktop != '\0' ? desktop : "Default");
}

std::int32_t GetSessionID() {
    // An argument of 0 asks for the calling process's own session.
    const pid_t session = ::getsid(0);
    if (session < 0) {
        TRACE("GetSessionID: Failed: [%s]\n", std::strerror(errno));
        throw Brisvane::Error("Unable to get the session");
    }
    return static_cast<std::int32_t>(session);
}

bool IsProcessElevated() {
    return ::geteuid() == 0;
}

bool IsProcessDEPEnabled() {
    // 0xffffffff reads the personality without changing it.
    const int persona = ::personality(0xffffffff);
    if (persona < 0) {
        ASSERT_FAILED("Unable to read the process personality!");
        throw Brisvane::Error("Unable to read the process personality");
    }
    const bool enabled = (persona & READ_IMPLIES_EXEC) == 0;
    TRACE("IsProcessDEPEnabled: flags = [%s], isPermanent = [%s].\n",
          enabled ? "PROCESS_DEP_ENABLE" : "(none)", "false");
    return enabled;
}

bool IsDEPAlwaysOn() {
    std::ifstream in("/proc/cpuinfo");
    if (!in) {
        ASSERT_FAILED("Unable to read /proc/cpuinfo!");
        throw Brisvane::Error("Unable to read the processor's flags");
    }
    bool nx = false;
    for (std::string line; !nx && std::getline(in, line);) {
        if (line.rfind("flags", 0) == 0) {
            // When there is no ':', npos + 1 wraps to 0 and the whole line is scanned.
            std::istringstream flags(line.substr(line.find(':') + 1));
            for (std::string flag; flags >> flag;) {
                nx = nx || flag == "nx";
            }
        }
    }
    TRACE("IsDEPAlwaysOn: DEP type = [%s].\n", nx ? "AlwaysOn" : "AlwaysOff");
    return nx;
}

bool IsWindowsVistaOrLater() {
    return true;
}

std::string GetOSDescription() {
    OSInfo& info = GetOSInfo();
    // The lock is held through detection, so simultaneous first callers detect only once.
    const std::lock_guard<std::mutex> lock(info.mutex);
    if (info.detected) {
        return info.description;
    }
    utsname name{};
    if (::uname(&name) != 0) {
        TRACE("GetVersionEx failed!\n");
        // A uname failure is not cached, so the next call tries again.
        return {};
    }
    const KernelVersion version = ParseKernelRelease(name.release);
    std::string description = PrettyNameOf(ReadFile("/etc/os-release"));
    // Fallback order: /etc/os-release, then /usr/lib/os-release, then sysname plus release.
    if (description.empty()) {
        description = PrettyNameOf(ReadFile("/usr/lib/os-release"));
    }
    if (description.empty()) {
        description = std::string(name.sysname) + " " + name.release;
    }
    // A machine without a display is what a server is here.
    TRACE(
        "Windows Version = %d.%d (%s), Build Number = [%d], NT-Platform = [%s], Description = "
        "[%s].\n",
        version.major, version.minor, HasDisplay() ? "client" : "server", version.build, "no",
        description.c_str());
    info.description = description;
    info.detected = true;
    return info.description;
}

}  // namespace Windows

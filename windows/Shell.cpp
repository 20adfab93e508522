/*
 * Opens files and addresses by running xdg-open or a named program through GLib's spawn calls,
 * reporting failures as shell-style result numbers inside Brisvane::Error. LaunchWithShell either
 * spawns the program with its parsed parameters and returns at once, or spawns xdg-open and waits
 * a bounded time for its exit status. OpenURL and OpenURLAsync start with xdg-open and, when it
 * fails, try each command from FallbackBrowsers in turn; the async form watches the launcher from
 * the main context and reports through a callback instead of throwing.
 */
#include "windows/Shell.h"

#include <glib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "common/Trace.h"
#include "common/WindowsErrorMessage.h"
#include "platform/LastError.h"
#include "windows/GLibOwners.h"

namespace Windows {

namespace {

// xdg-open's documented exit statuses.
constexpr int kXdgFileMissing = 2;
constexpr int kXdgNoHandler = 3;

// What xdg-open may take before we call the launch done and stop waiting for its status:
// some desktops keep it running for as long as the browser it started.
constexpr int kLauncherWaitMs = 15000;

// Results of LaunchWithShell: the first matches the no-association text of ShellResultMessage, the
// second is returned on every success.
constexpr int kShellNoAssociation = 31;
constexpr int kShellSucceeded = 33;

using ArgumentVector = std::vector<std::string>;

// Text for a shell result number, used as the message of the thrown error; numbers outside the
// table get the generic text.
const char* ShellResultMessage(int value) {
    switch (value) {
        case 0:
            return "System was out of memory or the executable file was corrupt";
        case 2:
            return "Unable to access the file";
        case 3:
            return "Unable to access the path";
        case 8:
            return "There was insufficient memory to start the application";
        case 10:
            return "Windows version was incorrect";
        case 11:
            return "Executable file was invalid";
        case 12:
            return "Application was designed for a different operating system";
        case 14:
            return "Type of executable file was unknown";
        case 20:
            return "One of the DLLs required to run this application was corrupt";
        case 21:
            return "Application requires Microsoft Windows 32-bit extensions";
        case 31:
            return "Unable to open the file - there is no associated application";
        default:
            return "Unable to launch the program";
    }
}

// A NULL-terminated char* view of an argument vector, for the spawn calls.
std::vector<char*> ArgvOf(ArgumentVector& arguments) {
    // The pointers point into the strings of arguments, so that vector must outlive the result and
    // must not change while it is used.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // The spawn calls find the end of the list at this null.
    argv.push_back(nullptr);
    return argv;
}

struct SpawnFailure {
    DWORD code;  // Windows-style error code of the failure
    std::string text;
};

// Only spawn errors are translated; any other domain or code becomes ERROR_INVALID_FUNCTION.
DWORD SpawnErrorCode(const GError* error) {
    if (error->domain != G_SPAWN_ERROR) {
        return ERROR_INVALID_FUNCTION;
    }
    switch (error->code) {
        case G_SPAWN_ERROR_NOENT:
            return ERROR_FILE_NOT_FOUND;
        case G_SPAWN_ERROR_ACCES:
            return ERROR_ACCESS_DENIED;
        case G_SPAWN_ERROR_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case G_SPAWN_ERROR_NOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// Starts the program of arguments[0] (searched on PATH). With keepChild the caller gets
// the child to reap; otherwise GLib detaches it so that nothing has to wait for it.
bool Spawn(ArgumentVector arguments, bool keepChild, GPid* pid, SpawnFailure* failure) {
    // arguments is a by-value copy that lives until return, which keeps argv's pointers valid
    // through the spawn.
    std::vector<char*> argv = ArgvOf(arguments);
    GError* raw = nullptr;
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | (keepChild ? G_SPAWN_DO_NOT_REAP_CHILD : 0));
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, pid, &raw) != FALSE) {
        return true;
    }
    const GErrorPtr error(raw);
    // The failure also becomes the thread's last error.
    failure->code = SpawnErrorCode(error.get());
    failure->text = error->message;
    SetLastError(failure->code);
    return false;
}

// Waits for the launcher's exit status; -1 when it has not ended in time (it is then
// reaped in the background when it does) or cannot be waited for.
int WaitForLauncher(GPid pid) {
    // A pidfd turns readable when the process ends, which gives a timed wait; without one the code
    // falls through to waitpid with no time limit.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        int polled = 0;
        do {
            // Restarted on EINTR with the full timeout, so signals can stretch the wait past
            // kLauncherWaitMs.
            polled = ::poll(&entry, 1, kLauncherWaitMs);
        } while (polled < 0 && errno == EINTR);
        ::close(pidfd);
        if (polled == 0) {
            // The detached thread reaps the launcher whenever it ends, so it is not left as a
            // zombie; it holds its own copy of the pid.
            std::thread([pid] {
                int status = 0;
                ::waitpid(pid, &status, 0);
            }).detach();
            return -1;
        }
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A waitpid failure other than EINTR, or any other pid, gives -1.
    if (waited != pid) {
        return -1;
    }
    // A launcher ended by a signal reports 128, which ShellResultOfExitStatus turns into the
    // generic 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The shell result for a launcher's exit status.
int ShellResultOfExitStatus(int status) {
    // Exit 2 gives 2, exit 3 gives kShellNoAssociation, any other nonzero status gives 1.
    switch (status) {
        case kXdgFileMissing:
            return 2;
        case kXdgNoHandler:
            return kShellNoAssociation;
        default:
            return 1;  // any other failure
    }
}

[[noreturn]] void ThrowShellFailure(int value) {
    ASSERT_FAILED("Failed to launch the program w/ ShellExecute!");
    const char* const message = ShellResultMessage(value);
    TRACE("LaunchWithShell: ShellExecute returns [%d]: [%s].\n", value, message);
    // The result number travels with the error as its code.
    throw Brisvane::Error(message, false, value);
}

ArgumentVector ProgramWithParameters(const char* fileName, const char* parameters) {
    // The program is fileName itself and the parameters are split shell-style without a shell:
    // "tool" with "-a 'b c'" gives tool, -a, b c.
    ArgumentVector arguments{fileName};
    gchar** words = nullptr;
    if (g_shell_parse_argv(parameters, nullptr, &words, nullptr) == FALSE) {
        arguments.emplace_back(parameters);  // unbalanced quotes: one argument as it stands
        return arguments;
    }
    for (gchar** word = words; *word != nullptr; ++word) {
        arguments.emplace_back(*word);
    }
    // The words were copied into arguments, so GLib's vector is freed here.
    g_strfreev(words);
    return arguments;
}

// The commands to try after xdg-open: each entry of $BROWSER (a colon-separated list whose
// "%s" marks where the address goes, at the end when absent), then x-www-browser.
std::vector<ArgumentVector> FallbackBrowsers(const std::string& url) {
    std::vector<ArgumentVector> commands;
    const char* const browser = std::getenv("BROWSER");
    if (browser != nullptr) {
        gchar** entries = g_strsplit(browser, ":", -1);
        for (gchar** entry = entries; *entry != nullptr; ++entry) {
            gchar** words = nullptr;
            // Empty entries, as from a doubled colon, are skipped along with entries that do not
            // parse.
            if (**entry == '\0' || g_shell_parse_argv(*entry, nullptr, &words, nullptr) == FALSE) {
                continue;
            }
            ArgumentVector command;
            bool placed = false;
            for (gchar** word = words; *word != nullptr; ++word) {
                std::string argument = *word;
                // The search resumes after the inserted address, so a %s inside it is left alone:
                // BROWSER="app %s:other" with URL u gives app u, then other u, then x-www-browser
                // u.
                for (auto at = argument.find("%s"); at != std::string::npos;
                     at = argument.find("%s", at + url.size())) {
                    argument.replace(at, 2, url);
                    placed = true;
                }
                command.push_back(std::move(argument));
            }
            g_strfreev(words);
            if (!placed) {
                command.push_back(url);
            }
            commands.push_back(std::move(command));
        }
        g_strfreev(entries);
    }
    // x-www-browser always comes last, so the list is never empty.
    commands.push_back({"x-www-browser", url});
    return commands;
}

}  // namespace

int LaunchWithShell(const char* fileName, const char* verb, const char* parameters) {
    ASSERT(fileName != NULL && *fileName != 0);
    if (fileName == nullptr || *fileName == '\0') {
        throw Brisvane::Error("No program/file name specified");
    }
    // A null or empty verb means open; any other verb fails with result 1.
    if (verb != nullptr && *verb != '\0' && std::string(verb) != "open") {
        TRACE("LaunchWithShell: Unsupported verb [%s].\n", verb);
        ThrowShellFailure(1);
    }
    // With parameters the file is run as a program; without them it is opened through xdg-open.
    const bool asProgram = parameters != nullptr && *parameters != '\0';
    const ArgumentVector arguments = asProgram ? ProgramWithParameters(fileName, parameters)
                                               : ArgumentVector{"xdg-open", fileName};
    GPid pid = 0;
    SpawnFailure failure{};
    // Only the xdg-open child is kept, as it is the only one waited for.
    if (!Spawn(arguments, !asProgram, &pid, &failure)) {
        TRACE("LaunchWithShell: Unable to start [%s]: [%s].\n", arguments[0].c_str(),
              failure.text.c_str());
        // Without xdg-open nothing is associated with anything.
        ThrowShellFailure(asProgram ? static_cast<int>(failure.code) : kShellNoAssociation);
    }
    // A started program counts as success at once; its own exit is never checked.
    if (asProgram) {
        return kShellSucceeded;
    }
    const int status = WaitForLauncher(pid);
    // Zero, and -1 for a launcher still running or not waitable, both count as success; only a
    // positive exit status throws.
    if (status > 0) {
        ThrowShellFailure(ShellResultOfExitStatus(status));
    }
    return kShellSucceeded;
}

namespace {

// The fallbacks of OpenURL; false with failure set when none could be started.
bool StartFallbackBrowser(const std::string& url, SpawnFailure& failure) {
    // When every command fails, failure holds the last attempt's reason.
    for (const ArgumentVector& command : FallbackBrowsers(url)) {
        GPid pid = 0;
        if (Spawn(command, false, &pid, &failure)) {
            return true;
        }
        TRACE("OpenURL: Unable to start [%s]: [%s].\n", command[0].c_str(), failure.text.c_str());
    }
    return false;
}

struct PendingLaunch {
    std::string url;
    std::function<void(const std::string&)> failed;
};

void OnLauncherEnded(GPid pid, gint waitStatus, gpointer data) {
    // Owns the data given to g_child_watch_add and frees it when this returns.
    const std::unique_ptr<PendingLaunch> launch(static_cast<PendingLaunch*>(data));
    // Releases the pid now that GLib has reaped the child.
    g_spawn_close_pid(pid);
    // A zero exit status means the launcher succeeded, and nothing more is done.
    if (g_spawn_check_wait_status(waitStatus, nullptr) != FALSE) {
        return;
    }
    TRACE("OpenURLAsync: xdg-open failed; trying the browser directly.\n");
    SpawnFailure failure{ERROR_FILE_NOT_FOUND, {}};
    if (!StartFallbackBrowser(launch->url, failure)) {
        // With the fallbacks failed too, the caller hears of it through the callback, since no
        // exception could reach it from here.
        launch->failed(windowsErrorMessage(failure.code));
    }
}

}  // namespace

void OpenURLAsync(const char* url, std::function<void(const std::string& reason)> failed) {
    ASSERT(url != NULL && *url != 0);
    if (url == nullptr || *url == '\0') {
        throw Brisvane::Error("No URL specified");
    }
    GPid pid = 0;
    SpawnFailure failure{ERROR_FILE_NOT_FOUND, {}};
    // The child is kept so the watch can reap it; the pending data, including failed, stays alive
    // until the watch fires.
    if (Spawn({"xdg-open", url}, true, &pid, &failure)) {
        g_child_watch_add(pid, OnLauncherEnded, new PendingLaunch{url, std::move(failed)});
        return;
    }
    TRACE("OpenURLAsync: Unable to start xdg-open: [%s].\n", failure.text.c_str());
    if (!StartFallbackBrowser(url, failure)) {
        const std::string message = windowsErrorMessage(failure.code);
        ASSERT_FAILED("Trouble with CreateProcess!");
        // Reached only when neither xdg-open nor any fallback could start, and thrown before this
        // call returns.
        throw Brisvane::Error(message, false, static_cast<std::int32_t>(failure.code));
    }
}

void OpenURL(const char* url) {
    ASSERT(url != NULL && *url != 0);
    if (url == nullptr || *url == '\0') {
        throw Brisvane::Error("No URL specified");
    }
    // Any error from LaunchWithShell, a failed start or a failing exit status, sends the address
    // on to the fallbacks.
    try {
        LaunchWithShell(url, "open", nullptr);
        return;
    } catch (const Brisvane::Error& error) {
        TRACE("OpenURL: xdg-open failed: [%s]; trying the browser directly.\n", error.what());
    }
    SpawnFailure failure{ERROR_FILE_NOT_FOUND, {}};
    // The same commands as StartFallbackBrowser, stopping at the first that starts.
    for (const ArgumentVector& command : FallbackBrowsers(url)) {
        GPid pid = 0;
        if (Spawn(command, false, &pid, &failure)) {
            return;
        }
        TRACE("OpenURL: Unable to start [%s]: [%s].\n", command[0].c_str(), failure.text.c_str());
    }
    const std::string message = windowsErrorMessage(failure.code);
    ASSERT_FAILED("Trouble with CreateProcess!");
    // The error carries the last failed command's code, converted to the error's integer type.
    throw Brisvane::Error(message, false, static_cast<std::int32_t>(failure.code));
}

}  // namespace Windows

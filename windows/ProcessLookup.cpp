/*
 * Scans /proc for a process whose name matches without regard to case and opens a pidfd for the
 * first hit. ProcessName gives each candidate's name from comm or, when comm may have been cut,
 * from the executable's link.
 */
#include "windows/ProcessLookup.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/Text.h"
#include "common/Trace.h"
#include "common/WindowsErrorMessage.h"

namespace Windows {

namespace {

constexpr std::size_t kCommLength = 15;  // the kernel cuts longer names here

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::string ProcessName(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string comm;
    std::getline(in, comm);
    // A name shorter than 15 characters is whole; at 15 the executable decides: comm
    // "abcdefghijklmno" for /opt/x/abcdefghijklmnopq gives "abcdefghijklmnopq".
    if (comm.size() < kCommLength) {
        return comm;
    }
    char target[4096];
    // readlink writes no terminator, so the returned length builds the string.
    const ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return comm;  // not ours to read: the short name is all there is
    }
    const std::string executable(target, static_cast<std::size_t>(length));
    // rfind's npos plus one is zero, so a target without a slash is returned whole.
    return executable.substr(executable.rfind('/') + 1);
}

bool IsNumber(const char* text) {
    // Only names made wholly of digits, at least one, are process directories; "." and ".." fail
    // here.
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

HANDLE FindProcess(const char* processName, DWORD* processId, DWORD /*desiredAccess*/) {
    ASSERT(processName != NULL && strlen(processName) <= 15);
    if (processName == nullptr || *processName == '\0') {
        return nullptr;
    }
    const std::string wanted = ToLower(processName);
    const std::unique_ptr<DIR, DirectoryCloser> proc(::opendir("/proc"));
    if (proc == nullptr) {
        return nullptr;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        // A process that ends between readdir and reading its files gives an empty name and simply
        // does not match.
        if (!IsNumber(entry->d_name) || ToLower(ProcessName(entry->d_name)) != wanted) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(entry->d_name));
        // The pidfd refers to this very process even if its pid is later reused.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        HANDLE handle = nullptr;
        // When the pidfd cannot be opened the search still stops here, returning null while
        // storing the id.
        if (pidfd < 0) {
            SetLastErrorFromErrno();
            ASSERT_FAILED("OpenProcess() failed!");
            TRACE("OpenProcess: Failed: [%s]\n",
                  ("Unable to access the process: " + windowsErrorMessage(GetLastError())).c_str());
        } else {
            handle = CreateProcessHandle(pidfd);
        }
        if (processId != nullptr) {
            *processId = static_cast<DWORD>(pid);
        }
        return handle;  // only the first match counts
    }
    return nullptr;
}

}  // namespace Windows

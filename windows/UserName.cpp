#include "windows/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/Error.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "common/WindowsErrorMessage.h"
#include "platform/LastError.h"
#include "windows/HostInfo.h"

namespace Windows {

namespace {

// The user database's name for the effective user; empty with the last error set when the
// user is unknown.
std::string LoginName() {
    // getpwuid returns null without setting errno when the user has no entry, so errno is cleared
    // first and ENOENT stands in when it stays 0.
    errno = 0;
    const passwd* const entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_name == nullptr) {
        SetLastErrorFromErrno(errno != 0 ? errno : ENOENT);
        return {};
    }
    return entry->pw_name;
}

}  // namespace

std::string QualifiedUserName(const std::string& answer, const std::string& hostName) {
    std::vector<std::string> components;
    std::string::size_type start = 0;
    // This splits on every backslash, keeping empty parts: "a\b\c" gives three parts and "a" gives
    // one.
    for (std::string::size_type slash = answer.find('\\');; slash = answer.find('\\', start)) {
        components.push_back(answer.substr(start, slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    if (components.size() != 2) {
        ASSERT(components.size() == 2);
        return answer;
    }
    const std::string& domain = components[0];
    // The comparison ignores case, so answer "HOST\alice" with host "host" gives ".\alice".
    if (!domain.empty() && domain != "." && ToLower(domain) == ToLower(hostName)) {
        return ".\\" + components[1];
    }
    return answer;
}

std::string GetCurrentUserName(bool qualified) {
    const std::string name = LoginName();
    if (name.empty()) {
        const std::string message = windowsErrorMessage(GetLastError());
        if (qualified) {
            ASSERT_FAILED("GetUserNameEx failed!");
            TRACE("GetCurrentUserName: GetUserNameEx failed: %s.\n", message.c_str());
        } else {
            ASSERT_FAILED("GetUserName failed!");
            TRACE("GetCurrentUserName: GetUserName failed: %s.\n", message.c_str());
        }
        throw Brisvane::Error(message);
    }
    if (!qualified) {
        return name;
    }
    const std::string& host = HostInfo::instance().hostName();
    // This always builds two parts unless the host or login name itself contains a backslash. An
    // empty host name returns "\name" unchanged.
    return QualifiedUserName(host + "\\" + name, host);
}

}  // namespace Windows

// The name of the user running the process.
#pragma once

#include <string>

namespace Windows {

// qualified false: the login name (alice). qualified true: the domain-compatible form,
// which the layer gives as HOST\user; an account of this computer comes back as .\user.
// Throws a not fatal Brisvane::Error when the system does not know the user.
std::string GetCurrentUserName(bool qualified);

// The rule of the qualified form: answer is DOMAIN\user; when the domain is the local host
// (ignoring case, and neither empty nor "."), the result is ".\user"; otherwise the answer
// as it is. An answer that is not two parts is returned unchanged.
std::string QualifiedUserName(const std::string& answer, const std::string& hostName);

}  // namespace Windows

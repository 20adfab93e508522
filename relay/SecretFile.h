// The relay's app secret, read from a private file or from the environment.
#pragma once

#include <string>

#include "common/SecretText.h"

namespace Relay {

// Reads the secret from the file (first line, without its line end), or, when the path is
// empty, from the environment variable, which is then wiped and removed so that child
// processes and /proc/PID/environ do not carry it. Throws std::runtime_error when there is
// none; the message never contains the secret.
SecretText LoadSecret(const std::string& path, const char* environmentName);

}  // namespace Relay

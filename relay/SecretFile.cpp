/*
 * Loads the relay's app secret from a file or an environment variable into a SecretText, leaving
 * no other readable copy behind: the file must deny all group and other access, bytes past the
 * first line are wiped before the string shrinks, and the environment copy is zeroed and unset.
 */
#include "relay/SecretFile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Relay {

namespace {

// Reads a small file in one piece into a buffer sized up front, so no reallocation leaves a
// stray copy of the secret behind.
std::string ReadSecretFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read the app secret file '" + path +
                                 "': " + std::strerror(errno));
    }
    struct stat status {};
    // Any bit of 077 set, such as mode 0640, refuses the file; an fstat failure gets the same
    // message.
    if (::fstat(fd, &status) != 0 || (status.st_mode & 077) != 0) {
        ::close(fd);
        throw std::runtime_error("the app secret file '" + path +
                                 "' may be read by others: make it 0600 (chmod 600)");
    }
    // At most 4096 bytes are read; the rest of a longer file is ignored.
    constexpr std::size_t kLimit = 4096;
    std::string text(kLimit, '\0');
    std::size_t length = 0;
    while (length < kLimit) {
        const ssize_t got = ::read(fd, text.data() + length, kLimit - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // The count 3 makes the NUL part of the set. Example: "abc\n" gives end 3 and keep 3; 4096
    // bytes with no line end give npos, so keep is length.
    const std::size_t end = text.find_first_of("\r\n\0", 0, 3);
    const std::size_t keep = std::min(end, length);
    explicit_bzero(text.data() + keep, text.size() - keep);
    text.resize(keep);
    return text;
}

}  // namespace

SecretText LoadSecret(const std::string& path, const char* environmentName) {
    if (!path.empty()) {
        SecretText secret(ReadSecretFile(path));
        if (secret.empty()) {
            throw std::runtime_error("the app secret file '" + path + "' is empty");
        }
        return secret;
    }
    char* const value = std::getenv(environmentName);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string("no app secret: give --app-secret-file or set ") +
                                 environmentName);
    }
    std::string text;
    // Reserving the full length first lets assign copy without reallocating.
    text.reserve(std::strlen(value) + 1);
    text.assign(value);
    explicit_bzero(value, std::strlen(value));
    ::unsetenv(environmentName);
    return SecretText(std::move(text));
}

}  // namespace Relay

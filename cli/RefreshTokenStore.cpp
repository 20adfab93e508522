#include "cli/RefreshTokenStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "cli/AtomicFile.h"
#include "cli/TokenFile.h"
#include "common/SecretText.h"
#include "windows/Keyring.h"
#include "windows/SettingsStore.h"

namespace RefreshTokenStore {

namespace {

constexpr char kLabel[] = "Velmora: Dropbox refresh token of velmora-check";

// A keyring that is locked or missing would prompt for a password that nobody on a server
// answers: the probe then uses its file.
std::optional<std::string> KeyringLookup() {
    if (!Windows::Keyring::Usable()) {
        return std::nullopt;
    }
    std::optional<SecretText> secret = Windows::Keyring::Lookup(Windows::kDropboxRefreshTokenEntry);
    return secret ? std::optional<std::string>(secret->reveal()) : std::nullopt;
}

bool KeyringStore(const std::string& token) {
    return Windows::Keyring::Usable() &&
           Windows::Keyring::Store(Windows::kDropboxRefreshTokenEntry, kLabel, token);
}

}  // namespace

std::string TokenFilePath() {
    return Windows::ConfigHome() + "/Brisvane/velmora-check.token";
}

Stored Load() {
    Stored stored;
    if ((stored.token = KeyringLookup())) {
        return stored;
    }
    const std::string path = TokenFilePath();
    TokenFile file = ReadTokenFile(path);
    if (file.missing) {
        return stored;
    }
    if (!file.problem.empty()) {
        stored.problem = file.problem;
        if (file.shared) {
            stored.problem += " and run 'velmora-check authorize' again";
        }
        return stored;
    }
    stored.token = std::move(file.token);
    return stored;
}

std::string Save(const std::string& token) {
    if (KeyringStore(token)) {
        return "the keyring";
    }
    std::string path = TokenFilePath();
    for (const std::string& directory :
         {Windows::ConfigHome(), Windows::ConfigHome() + "/Brisvane"}) {
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make the directory '" + directory +
                                     "': " + std::strerror(errno));
        }
    }
    try {
        WriteFileAtomically(path, token + "\n", 0600);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot write '" + path + "': " + e.what());
    }
    return path;
}

}  // namespace RefreshTokenStore

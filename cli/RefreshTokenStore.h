// Where velmora-check keeps its refresh token: the Secret Service item
// application=Velmora, setting=DropboxRefreshToken, or, where no Secret Service is reachable
// (a server), $XDG_CONFIG_HOME/Brisvane/velmora-check.token with mode 0600.
#pragma once

#include <optional>
#include <string>

namespace RefreshTokenStore {

// $XDG_CONFIG_HOME/Brisvane/velmora-check.token (XDG_CONFIG_HOME defaults to ~/.config).
std::string TokenFilePath();

struct Stored {
    std::optional<std::string> token;  // none stored when empty and no problem
    std::string problem;               // a token file that must not be used, and why
};

// The keyring first, then the file. A file that group or others can read, or that is not
// a regular file of this user, is refused.
Stored Load();
// Keeps the token in the keyring, or in the file when no keyring is reachable. Returns where
// it went ("the keyring" or the file's path); throws std::runtime_error when neither works.
std::string Save(const std::string& token);

}  // namespace RefreshTokenStore

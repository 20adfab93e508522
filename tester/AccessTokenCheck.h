// The check an access token passes before a run: shaped like a Dropbox token, and taken by
// Dropbox. Shared by the window's controller and velmora-check.
#pragma once

#include <optional>
#include <string>

#include "common/Error.h"

namespace Velmora {

// Dropbox, or the token's own form, refuses the token. The message says why for people;
// reason() is the short cause ("invalid_access_token", "expired_access_token", "malformed",
// "too short", ...). Never carries the token.
class AccessTokenRefused : public Brisvane::Error {
  public:
    AccessTokenRefused(const std::string& message, const std::string& reason)
        : Brisvane::Error(message), _reason(reason) {}
    const std::string& reason() const { return _reason; }

  private:
    std::string _reason;
};

// Throws AccessTokenRefused when the token is too short, too long or has characters no token
// has, or when Dropbox answers that it does not take it (every 401, and the 400 for a
// malformed Authorization header). Other trouble leaves the token counted as good: an
// answer such as a 5xx returns nothing, and a request that got no answer at all (no
// connection, a time-out) returns the transfer's reason, so a caller that needs the cloud
// can stop there.
std::optional<std::string> CheckAccessToken(const std::string& accessToken,
                                            int timeoutSeconds = 20);

// A token as it may appear in the log: its first 4 characters, "…" and its length.
std::string MaskToken(const std::string& token);

}  // namespace Velmora

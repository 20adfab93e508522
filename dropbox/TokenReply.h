// What an OAuth 2 token endpoint answered: the tokens on success, else the service's error in
// one clean short line (it is shown on terminals, monitoring reports and the relay's pages).
#pragma once

#include <cstdint>
#include <string>

#include "common/SecretText.h"

namespace Dropbox {

struct TokenReply {
    // The HTTP status; 0 when no answer came (see failure).
    int status = 0;
    SecretText accessToken;
    // Empty when the answer has none (a refresh answers without one; null counts as none).
    SecretText refreshToken;
    // The access token's lifetime; -1 when the answer does not say.
    std::int64_t expiresInSeconds = -1;
    // The service's "error" and "error_description" when they are strings: control bytes and
    // line breaks removed, cut short. Empty otherwise.
    std::string error;
    std::string errorDescription;
    // Why no answer came: the transfer's failure; empty when an answer came.
    std::string failure;
    // Nothing was sent: the token endpoint's URL is not https.
    bool notSent = false;

    // An access token came with a 200.
    bool ok() const { return status == 200 && !accessToken.empty(); }
    // The service said no to the grant or the client: asking again will not help.
    bool refused() const;
    // For people when not ok: "error (description)", or "HTTP status N" without an error.
    std::string problem() const;
};

// The reply of a token endpoint from its status and body. Fields of the wrong type count as
// missing; a body that is not JSON leaves only the status.
TokenReply ParseTokenReply(int status, const std::string& body);

}  // namespace Dropbox

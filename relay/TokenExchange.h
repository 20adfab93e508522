// Turns an OAuth authorisation code into an access token at Dropbox's token endpoint, over
// verified HTTPS, with the app key and secret in the form body.
#pragma once

#include <string>

#include "common/SecretText.h"
#include "dropbox/Endpoints.h"
#include "dropbox/TokenEndpoint.h"

namespace Relay {

struct ExchangeResult {
    bool ok = false;
    std::string token;  // when ok
    std::string error;  // when not: a short reason for people, without any secret
};

class TokenExchange {
  public:
    // endpoints: the API host and the app key. The secret must outlive the exchange.
    TokenExchange(const Dropbox::Endpoints& endpoints, const SecretText& appSecret);

    // redirectUri: the one the authorisation page was given, which Dropbox checks again.
    // Exchanges may run on several threads at once.
    ExchangeResult exchange(const std::string& code, const std::string& redirectUri) const;

  private:
    Dropbox::TokenEndpoint _endpoint;
    const SecretText& _appSecret;
};

// Tokens longer than this are not kept: nothing Dropbox issues comes near it.
inline constexpr std::size_t kMaxTokenLength = 2048;

}  // namespace Relay

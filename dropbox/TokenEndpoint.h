// A client of Dropbox's OAuth 2 token endpoint: an authorisation code exchanged with the app
// secret (a confidential client such as the relay) or with the PKCE verifier (a public client
// such as velmora-check), and an access token refreshed. Requests go over verified HTTPS
// only; the form, which holds the code and secrets, is wiped when sent. Calls from several
// threads at once are fine.
#pragma once

#include <string>

#include "common/SecretText.h"
#include "dropbox/Endpoints.h"
#include "dropbox/TokenReply.h"

namespace Dropbox {

class TokenEndpoint {
  public:
    explicit TokenEndpoint(const Endpoints& endpoints, int timeoutSeconds = 30);

    // redirectUri: the one the authorisation page was given, which Dropbox checks again; empty
    // when the page showed the code instead.
    TokenReply exchangeCode(const std::string& code, const std::string& redirectUri,
                            const SecretText& appSecret) const;
    TokenReply exchangeCodeWithVerifier(const std::string& code, const SecretText& verifier) const;
    TokenReply refresh(const SecretText& refreshToken) const;

    const std::string& tokenUrl() const { return _tokenUrl; }

  private:
    struct Field {
        const char* name;
        const std::string& value;
    };
    TokenReply post(std::initializer_list<Field> fields) const;

    Endpoints _endpoints;
    std::string _tokenUrl;
    int _timeoutSeconds;
};

}  // namespace Dropbox

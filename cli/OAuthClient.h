// velmora-check's side of Dropbox OAuth 2 as a public client (PKCE, no secret): the
// authorisation URL, the code exchange for a refresh token and the refresh itself, over the
// process's Dropbox endpoints (dropbox/Endpoints.h). Token requests go over verified HTTPS
// only.
#pragma once

#include <string>

#include "common/SecretText.h"

namespace OAuthClient {

// The app key: VELMORA_DROPBOX_APP_KEY, else the program's own.
std::string AppKey();
// The authorise page with offline access and the S256 challenge; no redirect, so Dropbox
// shows the code for the user to paste.
std::string AuthorizeUrl(const std::string& challenge);

struct TokenReply {
    SecretText accessToken;
    SecretText refreshToken;
    std::string problem;   // empty on success
    bool refused = false;  // the service said no (invalid_grant, invalid_client)
};

// Exchanges an authorisation code with the verifier of its challenge.
TokenReply ExchangeCode(const std::string& code, const SecretText& verifier);
// A fresh access token for the refresh token.
TokenReply Refresh(const SecretText& refreshToken);

}  // namespace OAuthClient

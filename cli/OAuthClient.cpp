#include "cli/OAuthClient.h"

#include "dropbox/AuthorizeUrl.h"
#include "dropbox/Endpoints.h"
#include "dropbox/TokenEndpoint.h"

namespace OAuthClient {

namespace {

TokenReply Shown(Dropbox::TokenReply reply, const std::string& url) {
    TokenReply shown;
    if (reply.status == 0) {
        shown.problem = reply.notSent
                            ? "refusing to send a token request over plain HTTP to '" + url + "'"
                            : "the token request to '" + url + "' failed: " + reply.failure;
    } else if (reply.ok()) {
        shown.accessToken = std::move(reply.accessToken);
        shown.refreshToken = std::move(reply.refreshToken);
    } else {
        shown.problem = reply.problem();
        shown.refused = reply.refused();
    }
    return shown;
}

}  // namespace

std::string AppKey() {
    return Dropbox::CurrentEndpoints().appKey;
}

std::string AuthorizeUrl(const std::string& challenge) {
    const Dropbox::Endpoints endpoints = Dropbox::CurrentEndpoints();
    return Dropbox::AuthorizeUrl(endpoints, {{"client_id", endpoints.appKey},
                                             {"response_type", "code"},
                                             {"token_access_type", "offline"},
                                             {"code_challenge", challenge},
                                             {"code_challenge_method", "S256"}});
}

TokenReply ExchangeCode(const std::string& code, const SecretText& verifier) {
    const Dropbox::TokenEndpoint endpoint(Dropbox::CurrentEndpoints());
    return Shown(endpoint.exchangeCodeWithVerifier(code, verifier), endpoint.tokenUrl());
}

TokenReply Refresh(const SecretText& refreshToken) {
    const Dropbox::TokenEndpoint endpoint(Dropbox::CurrentEndpoints());
    return Shown(endpoint.refresh(refreshToken), endpoint.tokenUrl());
}

}  // namespace OAuthClient

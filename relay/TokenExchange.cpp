/*
 * Makes one call to the token endpoint per exchange and maps its reply to an ExchangeResult: no
 * connection, a refused request, an overlong token, or success with the token.
 */
#include "relay/TokenExchange.h"

namespace Relay {

namespace {

// Dropbox's error texts are short; a reply that is not is cut so the lookup's answer stays
// a few lines.
std::string Shorten(std::string text) {
    // Example: a 200-character text keeps its first 120 characters plus "...", 123 in all; texts
    // of 120 or fewer pass unchanged.
    constexpr std::size_t kLimit = 120;
    if (text.size() > kLimit) {
        text.resize(kLimit);
        text += "...";
    }
    return text;
}

}  // namespace

TokenExchange::TokenExchange(const Dropbox::Endpoints& endpoints, const SecretText& appSecret)
    : _endpoint(endpoints), _appSecret(appSecret) {}

ExchangeResult TokenExchange::exchange(const std::string& code,
                                       const std::string& redirectUri) const {
    const Dropbox::TokenReply reply = _endpoint.exchangeCode(code, redirectUri, _appSecret);
    // Status 0 means no HTTP answer came at all, so the transport's own failure text is the
    // reason.
    if (reply.status == 0) {
        return {false, {}, Shorten("Dropbox could not be reached (" + reply.failure + ")")};
    }
    if (!reply.ok()) {
        // The endpoint's error tag, followed by its description after a colon when there is one,
        // replaces the bare status; without a tag the reason is, for example, "HTTP 500".
        std::string reason = "HTTP " + std::to_string(reply.status);
        if (!reply.error.empty()) {
            reason = reply.error;
            if (!reply.errorDescription.empty()) {
                reason += ": " + reply.errorDescription;
            }
        }
        return {false, {}, "Dropbox did not issue an access token (" + Shorten(reason) + ")"};
    }
    // Checked before the token is handed back, so a token over kMaxTokenLength is refused here and
    // never reaches the store.
    if (reply.accessToken.reveal().size() > kMaxTokenLength) {
        return {false, {}, "Dropbox answered with an unusable access token"};
    }
    return {true, reply.accessToken.reveal(), {}};
}

}  // namespace Relay

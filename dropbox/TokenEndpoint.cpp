/*
 * Builds form-encoded requests for Dropbox's OAuth 2 token endpoint and posts them. There are
 * three request kinds: a code exchange with the app secret, a code exchange with a PKCE verifier,
 * and a refresh. Each public method lists its fields and hands them to post. post refuses a
 * non-https URL, percent-encodes the fields into a buffer sized up front, posts it through curl
 * with a capped reply size, and turns the status and body into a TokenReply with ParseTokenReply.
 * The object is only read after construction, so the methods share no changing state.
 */
#include "dropbox/TokenEndpoint.h"

#include "common/Error.h"
#include "curl/Request.h"

namespace Dropbox {

namespace {

// Nothing a token endpoint sends comes near this.
constexpr std::uint32_t kMaxReplyBytes = 64 * 1024;

// Form encoding: everything but the unreserved characters as %XX, so a "+" in a code or
// secret never turns into a space at the other end.
void AppendField(std::string& body, const char* name, const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Fields after the first are separated by '&', so the first field in a body gets none.
    if (!body.empty()) {
        body += '&';
    }
    body += name;
    body += '=';
    for (const char c : value) {
        // Going through unsigned char keeps bytes of 0x80 and above inside kHex. For example, '+'
        // (0x2B) becomes kHex[2] and kHex[11], which gives "%2B".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            body += c;
        } else {
            body += '%';
            body += kHex[byte >> 4];
            body += kHex[byte & 0xF];
        }
    }
}

}  // namespace

// _tokenUrl is read from _endpoints here, which relies on _endpoints being declared before
// _tokenUrl in the class.
TokenEndpoint::TokenEndpoint(const Endpoints& endpoints, int timeoutSeconds)
    : _endpoints(endpoints.trimmed()),
      _tokenUrl(_endpoints.tokenUrl()),
      _timeoutSeconds(timeoutSeconds) {}

TokenReply TokenEndpoint::exchangeCode(const std::string& code, const std::string& redirectUri,
                                       const SecretText& appSecret) const {
    // redirect_uri is sent only when one was given, since an empty value would still be a field
    // Dropbox checks.
    if (redirectUri.empty()) {
        return post({{"grant_type", "authorization_code"},
                     {"code", code},
                     {"client_id", _endpoints.appKey},
                     {"client_secret", appSecret.reveal()}});
    }
    return post({{"grant_type", "authorization_code"},
                 {"code", code},
                 {"client_id", _endpoints.appKey},
                 {"client_secret", appSecret.reveal()},
                 {"redirect_uri", redirectUri}});
}

// The PKCE exchange proves the client with the verifier and sends no client secret.
TokenReply TokenEndpoint::exchangeCodeWithVerifier(const std::string& code,
                                                   const SecretText& verifier) const {
    return post({{"grant_type", "authorization_code"},
                 {"code", code},
                 {"client_id", _endpoints.appKey},
                 {"code_verifier", verifier.reveal()}});
}

// The refresh grant sends only the refresh token and the app key.
TokenReply TokenEndpoint::refresh(const SecretText& refreshToken) const {
    return post({{"grant_type", "refresh_token"},
                 {"refresh_token", refreshToken.reveal()},
                 {"client_id", _endpoints.appKey}});
}

TokenReply TokenEndpoint::post(std::initializer_list<Field> fields) const {
    TokenReply reply;
    // Nothing is sent, so status stays 0. notSent lets callers tell this apart from a transfer
    // that failed.
    if (!IsHttpsUrl(_tokenUrl)) {
        reply.failure = "the token endpoint's URL is not https";
        reply.notSent = true;
        return reply;
    }
    std::size_t size = 0;
    for (const Field& field : fields) {
        // This is the worst case per field: the name, '=', '&' and every value byte as %XX. For
        // example, "code" with value "a+b" reserves 4+2+9=15, while the body needs only
        // "code=a%2Bb" (10).
        size += std::char_traits<char>::length(field.name) + 2 + 3 * field.value.size();
    }
    std::string text;
    // Reserved up front: growing would leave copies of the secrets in freed memory.
    text.reserve(size);
    for (const Field& field : fields) {
        AppendField(text, field.name, field.value);
    }
    // From here the encoded form lives only inside the SecretText.
    const SecretText form(std::move(text));
    // The response buffer stops at kMaxReplyBytes.
    curl::SecretResponse response(kMaxReplyBytes);
    try {
        reply.status = curl::PostForm(_tokenUrl, form.reveal(), response,
                                      {.timeoutSeconds = _timeoutSeconds, .httpsOnly = true});
    } catch (const Brisvane::Error& e) {
        reply.failure = e.message();
        return reply;
    }
    // The reply is rebuilt from the status and body, so failure and notSent keep their defaults
    // here.
    return ParseTokenReply(reply.status, response.data());
}

}  // namespace Dropbox

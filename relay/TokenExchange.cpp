#include "relay/TokenExchange.h"

#include <nlohmann/json.hpp>

#include <cctype>

#include "common/Error.h"
#include "curl/Request.h"
#include "curl/Response.h"

namespace Relay {

namespace {

// Dropbox's error texts are short; a reply that is not is cut so the lookup's answer stays
// a few lines.
std::string Shorten(std::string text) {
    constexpr std::size_t kLimit = 120;
    if (text.size() > kLimit) {
        text.resize(kLimit);
        text += "...";
    }
    return text;
}

// The form body holds the secret: it is wiped on every way out.
class WipedBody {
  public:
    WipedBody() = default;
    ~WipedBody() { WipeString(_text); }
    WipedBody(const WipedBody&) = delete;
    WipedBody& operator=(const WipedBody&) = delete;
    std::string& text() { return _text; }

  private:
    std::string _text;
};

// Form encoding: everything but the unreserved characters as %XX, so a "+" in a code or
// secret never turns into a space at the other end.
void AppendField(std::string& body, const char* name, const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!body.empty()) {
        body += '&';
    }
    body += name;
    body += '=';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            body += c;
        } else {
            body += '%';
            body += kHex[byte >> 4];
            body += kHex[byte & 0xF];
        }
    }
}

}  // namespace

TokenExchange::TokenExchange(std::string tokenUrl, std::string appKey, const SecretText& appSecret)
    : _tokenUrl(std::move(tokenUrl)), _appKey(std::move(appKey)), _appSecret(appSecret) {}

ExchangeResult TokenExchange::exchange(const std::string& code,
                                       const std::string& redirectUri) const {
    WipedBody body;
    // Reserved up front: growing would leave copies of the secret in freed memory.
    body.text().reserve(
        3 * (code.size() + _appKey.size() + _appSecret.reveal().size() + redirectUri.size()) + 128);
    AppendField(body.text(), "grant_type", "authorization_code");
    AppendField(body.text(), "code", code);
    AppendField(body.text(), "client_id", _appKey);
    AppendField(body.text(), "client_secret", _appSecret.reveal());
    AppendField(body.text(), "redirect_uri", redirectUri);

    curl::DataResponse response(64 * 1024);
    int status = 0;
    try {
        status = curl::PostForm(_tokenUrl, body.text(), response,
                                {.timeoutSeconds = 30, .httpsOnly = true});
    } catch (const Brisvane::Error& e) {
        return {false, {}, Shorten("Dropbox could not be reached (" + std::string(e.what()) + ")")};
    }
    const nlohmann::json reply = nlohmann::json::parse(response.data(), nullptr, false);
    if (status == 200 && reply.is_object() && reply.contains("access_token") &&
        reply["access_token"].is_string()) {
        std::string token = reply["access_token"].get<std::string>();
        if (token.empty() || token.size() > kMaxTokenLength) {
            return {false, {}, "Dropbox answered with an unusable access token"};
        }
        return {true, std::move(token), {}};
    }
    std::string reason = "HTTP " + std::to_string(status);
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
        reason = reply["error"].get<std::string>();
        if (reply.contains("error_description") && reply["error_description"].is_string()) {
            reason += ": " + reply["error_description"].get<std::string>();
        }
    }
    return {false, {}, "Dropbox did not issue an access token (" + Shorten(reason) + ")"};
}

}  // namespace Relay

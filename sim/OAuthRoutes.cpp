// The OAuth 2 authorisation-code flow: the authorise page and the token exchange, with PKCE,
// offline access and the refresh-token grant.
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>

#include "sim/HttpReplies.h"
#include "sim/Pkce.h"
#include "sim/Simulator.h"

namespace Sim {

namespace {

// Escapes the four characters that matter in element text and in double-quoted attribute values.
// '&' is handled per character too, so an input of "&lt;" comes out as "&amp;lt;" and shows
// literally.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    // Room for the decoded bytes plus slack. EVP_DecodeBlock writes three bytes per four input
    // characters and returns -1 on text it cannot decode.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(length);
    // One byte is dropped per trailing '='. For "YWI=" the block decode yields three bytes, the
    // last a zero, and the one '=' cuts it back to the two bytes "ab".
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && size > 0; ++it) {
        --size;
    }
    out.resize(size);
    return out;
}

std::string Page(const std::string& title, const std::string& body) {
    // Only the title is escaped here; the body goes in as given, so callers escape any request
    // text they put in it.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title></head><body>" + body + "</body></html>\n";
}

const char* const kHtml = "text/html; charset=utf-8";

bool RedirectAllowed(const SimOptions& options, const std::string& uri) {
    return std::find(options.redirectUris.begin(), options.redirectUris.end(), uri) !=
           options.redirectUris.end();
}

void ErrorPage(httplib::Response& response, const std::string& message) {
    response.status = 400;
    response.set_content(Page("Error (400)", "<h1>Error (400)</h1><p>" + message + "</p>"), kHtml);
}

// Checks the client and its redirect; answers with an error page and returns false when bad.
bool CheckClient(const SimOptions& options, const httplib::Request& request,
                 httplib::Response& response) {
    // The checks run in this order, and the first failure decides the page: client id, redirect,
    // response type, then the PKCE and access-type parameters.
    const std::string clientId = request.get_param_value("client_id");
    if (clientId != options.appKey) {
        ErrorPage(response, "Invalid client_id: \"" + HtmlEscape(clientId) + "\".");
        return false;
    }
    const std::string redirect = request.get_param_value("redirect_uri");
    // An empty redirect_uri is allowed; FinishAuthorization then shows the code on a page instead
    // of redirecting.
    if (!redirect.empty() && !RedirectAllowed(options, redirect)) {
        ErrorPage(response,
                  "Invalid redirect_uri. It must exactly match one of the redirect URIs you've "
                  "pre-configured for your app (including the path).");
        return false;
    }
    if (request.get_param_value("response_type") != "code") {
        ErrorPage(response, "Unsupported response_type.");
        return false;
    }
    const std::string method = request.get_param_value("code_challenge_method");
    const std::string access = request.get_param_value("token_access_type");
    // An empty method passes with or without a challenge, while a named method needs a non-empty
    // challenge. token_access_type may be absent or one of the three listed values.
    if (!KnownChallengeMethod(method) ||
        (!method.empty() && request.get_param_value("code_challenge").empty()) ||
        !(access.empty() || access == "offline" || access == "online" || access == "legacy")) {
        ErrorPage(response, "Invalid code_challenge, code_challenge_method or token_access_type.");
        return false;
    }
    return true;
}

// The user's decision: a code (or the refusal) sent back to the redirect URI, or shown for
// the user to copy when there is none.
void FinishAuthorization(TokenStore& tokens, const httplib::Request& request,
                         httplib::Response& response, bool allowed) {
    const std::string redirect = request.get_param_value("redirect_uri");
    const std::string method = request.get_param_value("code_challenge_method");
    // The stored request records an empty method as "plain". It marks offline access only when
    // token_access_type is exactly "offline", so "online" and "legacy" get no refresh token in
    // CodeGrant.
    const CodeRequest asked{request.get_param_value("code_challenge"),
                            method.empty() ? "plain" : method,
                            request.get_param_value("token_access_type") == "offline"};
    if (redirect.empty()) {
        const std::string code = tokens.issueCode("", asked);
        response.set_content(
            Page("Dropbox", allowed ? "<p>Your access code:</p><code>" + code + "</code>"
                                    : "<p>Access denied.</p>"),
            kHtml);
        return;
    }
    const char separator = redirect.find('?') == std::string::npos ? '?' : '&';
    std::string location = redirect + separator;
    if (allowed) {
        location +=
            "code=" + httplib::detail::encode_query_param(tokens.issueCode(redirect, asked));
    } else {
        location += "error=access_denied&error_description=" +
                    httplib::detail::encode_query_param(
                        "The user chose not to give your app access to their Dropbox account.");
    }
    // state is echoed on both outcomes, and appended as an empty value when the request had none.
    location += "&state=" + httplib::detail::encode_query_param(request.get_param_value("state"));
    response.set_redirect(location, 302);
}

// GET /oauth2/authorize: the consent page, whose form posts the decision back.
void ShowConsentPage(const httplib::Request& request, httplib::Response& response) {
    std::string hidden;
    // Every authorize parameter comes back as a hidden field, so the POST handler runs CheckClient
    // on the same values. The button pressed adds decision=allow or decision=deny.
    for (const char* name : {"client_id", "redirect_uri", "response_type", "state",
                             "code_challenge", "code_challenge_method", "token_access_type"}) {
        hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
                  HtmlEscape(request.get_param_value(name)) + "\">";
    }
    response.set_content(
        Page("API Request Authorization - Dropbox",
             "<h1>Velmora would like access to its own folder, Apps &gt; Velmora, inside "
             "your Dropbox.</h1><form method=\"post\" action=\"/oauth2/authorize\">" +
                 hidden +
                 "<button type=\"submit\" name=\"decision\" value=\"deny\">Cancel</button>"
                 "<button type=\"submit\" name=\"decision\" value=\"allow\" "
                 "id=\"allow\">Allow</button></form>"),
        kHtml);
}

void TokenError(httplib::Response& response, const std::string& error,
                const std::string& description = {}) {
    response.status = 400;
    Json body{{"error", error}};
    // error_description is added only when a description is given.
    if (!description.empty()) {
        body["error_description"] = description;
    }
    response.set_content(DumpDropboxStyle(body), "application/json");
}

void InvalidClient(httplib::Response& response) {
    // The whole message goes in the error field, with no error_description.
    TokenError(response, "invalid_client: Invalid client_id or client_secret");
}

// Who calls the token endpoint: the client id and secret from the form or from HTTP Basic.
struct TokenClient {
    std::string id;
    std::string secret;
    bool secretGiven = false;  // a PKCE client has none
};

TokenClient ReadTokenClient(const httplib::Request& request) {
    TokenClient client;
    client.id = request.get_param_value("client_id");
    client.secret = request.get_param_value("client_secret");
    const std::string basic = request.get_header_value("Authorization");
    // Basic credentials that decode to "id:secret" replace the form values; a header whose
    // decoding has no colon leaves the form values in place.
    if (basic.rfind("Basic ", 0) == 0) {
        const std::string decoded = Base64Decode(basic.substr(6));
        const auto colon = decoded.find(':');
        if (colon != std::string::npos) {
            client.id = decoded.substr(0, colon);
            client.secret = decoded.substr(colon + 1);
        }
    }
    // Any Basic header counts as presenting a secret, even an empty one, so "id:" must still match
    // the app secret in ExchangeToken. Without the header, only a non-empty form secret counts.
    client.secretGiven = !client.secret.empty() || basic.rfind("Basic ", 0) == 0;
    return client;
}

Json NewAccessToken(TokenStore& tokens, const SimOptions& options) {
    // expires_in repeats the lifetime the token was issued with.
    return Json{{"access_token", tokens.issue(options.tokenLifetimeSeconds)},
                {"token_type", "bearer"},
                {"expires_in", options.tokenLifetimeSeconds}};
}

void RefreshGrant(const SimOptions& options, TokenStore& tokens, const TokenClient& client,
                  const httplib::Request& request, httplib::Response& response) {
    bool pkce = false;
    // refreshTokenValid also reports whether the refresh token was issued to a PKCE client; only
    // such a token may be refreshed without a secret.
    if (!tokens.refreshTokenValid(request.get_param_value("refresh_token"), &pkce)) {
        TokenError(response, "invalid_grant", "refresh token is invalid or revoked");
        return;
    }
    if (!pkce && !client.secretGiven) {
        InvalidClient(response);
        return;
    }
    // The reply carries a new access token only, with no refresh token.
    response.set_content(DumpDropboxStyle(NewAccessToken(tokens, options)), "application/json");
}

void CodeGrant(const SimOptions& options, TokenStore& tokens, const TokenClient& client,
               const httplib::Request& request, httplib::Response& response) {
    const std::string verifier = request.get_param_value("code_verifier");
    // A caller with neither a verifier nor a secret is refused before the code is looked at.
    if (verifier.empty() && !client.secretGiven) {
        InvalidClient(response);
        return;
    }
    CodeRequest issued;
    if (const auto error =
            tokens.redeemCode(request.get_param_value("code"),
                              request.get_param_value("redirect_uri"), verifier, &issued)) {
        TokenError(response, "invalid_grant", *error);
        return;
    }
    if (issued.challenge.empty() && !client.secretGiven) {
        // A verifier without a challenge proves nothing.
        InvalidClient(response);
        return;
    }
    Json body = NewAccessToken(tokens, options);
    body["scope"] = "files.content.read files.content.write files.metadata.read";
    if (issued.offline) {
        // Refresh tokens are issued only for offline requests. Each is marked as PKCE when the
        // code carried a challenge, and RefreshGrant reads that mark back later.
        body["refresh_token"] = tokens.issueRefreshToken(!issued.challenge.empty());
    }
    body["uid"] = "1234567890";
    body["account_id"] = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
    response.set_content(DumpDropboxStyle(body), "application/json");
}

// POST /oauth2/token: a code or a refresh token exchanged for an access token.
void ExchangeToken(const SimOptions& options, TokenStore& tokens, const httplib::Request& request,
                   httplib::Response& response) {
    const TokenClient client = ReadTokenClient(request);
    // A PKCE client has no secret; one that sends a secret must send the right one.
    if (client.id != options.appKey || (client.secretGiven && client.secret != options.appSecret)) {
        InvalidClient(response);
        return;
    }
    const std::string grant = request.get_param_value("grant_type");
    if (grant == "refresh_token") {
        RefreshGrant(options, tokens, client, request, response);
    } else if (grant == "authorization_code") {
        CodeGrant(options, tokens, client, request, response);
    } else {
        // Any other grant_type, an absent one included, gets this error.
        TokenError(response, "unsupported_grant_type",
                   "grant_type must be authorization_code or refresh_token");
    }
}

}  // namespace

void Simulator::addOAuthRoutes() {
    // The GET goes through no fault hook. With auto-approve it skips the consent page and
    // redirects as if the user had allowed.
    _server->Get("/oauth2/authorize",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     if (!CheckClient(_options, request, response)) {
                         return;
                     }
                     if (_options.autoApprove) {
                         FinishAuthorization(_tokens, request, response, true);
                     } else {
                         ShowConsentPage(request, response);
                     }
                 });
    _server->Post(
        "/oauth2/authorize", [this](const httplib::Request& request, httplib::Response& response) {
            // A fault answers first. Otherwise the posted parameters are checked again, and any
            // decision other than "allow" counts as a refusal.
            if (!applyFault(request, response) && CheckClient(_options, request, response)) {
                FinishAuthorization(_tokens, request, response,
                                    request.get_param_value("decision") == "allow");
            }
        });
    _server->Post("/oauth2/token",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      if (!applyFault(request, response)) {
                          ExchangeToken(_options, _tokens, request, response);
                      }
                  });
}

}  // namespace Sim

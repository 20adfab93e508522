// The OAuth 2 authorisation-code flow: the authorise page and the token exchange, with PKCE,
// offline access and the refresh-token grant.
#include <httplib.h>
#include <openssl/evp.h>

#include "sim/HttpReplies.h"
#include "sim/Pkce.h"
#include "sim/Simulator.h"

namespace Sim {

namespace {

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
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(length);
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && size > 0; ++it) {
        --size;
    }
    out.resize(size);
    return out;
}

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title></head><body>" + body + "</body></html>\n";
}

}  // namespace

void Simulator::addOAuthRoutes() {
    auto redirectAllowed = [this](const std::string& uri) {
        for (const std::string& registered : _options.redirectUris) {
            if (registered == uri) {
                return true;
            }
        }
        return false;
    };
    // Checks client and redirect; answers with an error page and returns false when bad.
    auto checkClient = [this, redirectAllowed](const httplib::Request& request,
                                               httplib::Response& response) {
        const std::string clientId = request.get_param_value("client_id");
        if (clientId != _options.appKey) {
            response.status = 400;
            response.set_content(
                Page("Error (400)", "<h1>Error (400)</h1><p>Invalid client_id: \"" +
                                        HtmlEscape(clientId) + "\".</p>"),
                "text/html; charset=utf-8");
            return false;
        }
        const std::string redirect = request.get_param_value("redirect_uri");
        if (!redirect.empty() && !redirectAllowed(redirect)) {
            response.status = 400;
            response.set_content(
                Page("Error (400)",
                     "<h1>Error (400)</h1><p>Invalid redirect_uri. It must exactly match one of "
                     "the redirect URIs you've pre-configured for your app (including the "
                     "path).</p>"),
                "text/html; charset=utf-8");
            return false;
        }
        if (request.get_param_value("response_type") != "code") {
            response.status = 400;
            response.set_content(
                Page("Error (400)", "<h1>Error (400)</h1><p>Unsupported response_type.</p>"),
                "text/html; charset=utf-8");
            return false;
        }
        const std::string method = request.get_param_value("code_challenge_method");
        const std::string access = request.get_param_value("token_access_type");
        if (!KnownChallengeMethod(method) ||
            (!method.empty() && request.get_param_value("code_challenge").empty()) ||
            !(access.empty() || access == "offline" || access == "online" || access == "legacy")) {
            response.status = 400;
            response.set_content(
                Page("Error (400)",
                     "<h1>Error (400)</h1><p>Invalid code_challenge, code_challenge_method or "
                     "token_access_type.</p>"),
                "text/html; charset=utf-8");
            return false;
        }
        return true;
    };
    auto finish = [this](const httplib::Request& request, httplib::Response& response,
                         bool allowed) {
        const std::string redirect = request.get_param_value("redirect_uri");
        const std::string state = request.get_param_value("state");
        const std::string method = request.get_param_value("code_challenge_method");
        const CodeRequest asked{request.get_param_value("code_challenge"),
                                method.empty() ? "plain" : method,
                                request.get_param_value("token_access_type") == "offline"};
        if (redirect.empty()) {
            // Without a redirect URI the code is shown for the user to copy.
            const std::string code = _tokens.issueCode("", asked);
            response.set_content(
                Page("Dropbox", allowed ? "<p>Your access code:</p><code>" + code + "</code>"
                                        : "<p>Access denied.</p>"),
                "text/html; charset=utf-8");
            return;
        }
        const char separator = redirect.find('?') == std::string::npos ? '?' : '&';
        std::string location = redirect + separator;
        if (allowed) {
            location +=
                "code=" + httplib::detail::encode_query_param(_tokens.issueCode(redirect, asked));
        } else {
            location += "error=access_denied&error_description=" +
                        httplib::detail::encode_query_param(
                            "The user chose not to give your app "
                            "access to their Dropbox account.");
        }
        location += "&state=" + httplib::detail::encode_query_param(state);
        response.set_redirect(location, 302);
    };

    _server->Get("/oauth2/authorize", [this, checkClient, finish](const httplib::Request& request,
                                                                  httplib::Response& response) {
        if (!checkClient(request, response)) {
            return;
        }
        if (_options.autoApprove) {
            finish(request, response, true);
            return;
        }
        std::string hidden;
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
            "text/html; charset=utf-8");
    });
    _server->Post("/oauth2/authorize", [this, checkClient, finish](const httplib::Request& request,
                                                                   httplib::Response& response) {
        if (!applyFault(request, response) && checkClient(request, response)) {
            finish(request, response, request.get_param_value("decision") == "allow");
        }
    });

    _server->Post(
        "/oauth2/token", [this](const httplib::Request& request, httplib::Response& response) {
            if (applyFault(request, response)) {
                return;
            }
            auto fail = [&response](const std::string& error, const std::string& description) {
                response.status = 400;
                Json body{{"error", error}};
                if (!description.empty()) {
                    body["error_description"] = description;
                }
                response.set_content(DumpDropboxStyle(body), "application/json");
            };
            std::string clientId = request.get_param_value("client_id");
            std::string secret = request.get_param_value("client_secret");
            const std::string basic = request.get_header_value("Authorization");
            if (basic.rfind("Basic ", 0) == 0) {
                const std::string decoded = Base64Decode(basic.substr(6));
                const auto colon = decoded.find(':');
                if (colon != std::string::npos) {
                    clientId = decoded.substr(0, colon);
                    secret = decoded.substr(colon + 1);
                }
            }
            const bool secretGiven = !secret.empty() || basic.rfind("Basic ", 0) == 0;
            // A PKCE client has no secret; one that sends a secret must send the right one.
            if (clientId != _options.appKey || (secretGiven && secret != _options.appSecret)) {
                fail("invalid_client: Invalid client_id or client_secret", "");
                return;
            }
            const std::string grant = request.get_param_value("grant_type");
            Json body;
            if (grant == "refresh_token") {
                bool pkce = false;
                if (!_tokens.refreshTokenValid(request.get_param_value("refresh_token"), &pkce)) {
                    fail("invalid_grant", "refresh token is invalid or revoked");
                    return;
                }
                if (!pkce && !secretGiven) {
                    fail("invalid_client: Invalid client_id or client_secret", "");
                    return;
                }
                body["access_token"] = _tokens.issue(_options.tokenLifetimeSeconds);
                body["token_type"] = "bearer";
                body["expires_in"] = _options.tokenLifetimeSeconds;
                response.set_content(DumpDropboxStyle(body), "application/json");
                return;
            }
            if (grant != "authorization_code") {
                fail("unsupported_grant_type",
                     "grant_type must be authorization_code or refresh_token");
                return;
            }
            const std::string verifier = request.get_param_value("code_verifier");
            if (verifier.empty() && !secretGiven) {
                fail("invalid_client: Invalid client_id or client_secret", "");
                return;
            }
            CodeRequest issued;
            if (const auto error = _tokens.redeemCode(request.get_param_value("code"),
                                                      request.get_param_value("redirect_uri"),
                                                      verifier, &issued)) {
                fail("invalid_grant", *error);
                return;
            }
            if (issued.challenge.empty() && !secretGiven) {
                // A verifier without a challenge proves nothing.
                fail("invalid_client: Invalid client_id or client_secret", "");
                return;
            }
            body["access_token"] = _tokens.issue(_options.tokenLifetimeSeconds);
            body["token_type"] = "bearer";
            body["expires_in"] = _options.tokenLifetimeSeconds;
            body["scope"] = "files.content.read files.content.write files.metadata.read";
            if (issued.offline) {
                body["refresh_token"] = _tokens.issueRefreshToken(!issued.challenge.empty());
            }
            body["uid"] = "1234567890";
            body["account_id"] = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
            response.set_content(DumpDropboxStyle(body), "application/json");
        });
}

}  // namespace Sim

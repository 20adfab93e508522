#include "cli/OAuthClient.h"

#include <nlohmann/json.hpp>

#include "common/Error.h"
#include "common/Text.h"
#include "curl/Curl.h"
#include "curl/Request.h"
#include "dropbox/Dropbox.h"
#include "dropbox/DropboxApp.h"

namespace OAuthClient {

namespace {

constexpr int kTimeoutSeconds = 30;
constexpr std::size_t kMaxErrorBytes = 100;
constexpr std::size_t kMaxDescriptionBytes = 300;

std::string Variable(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string WithoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

// A string field of the answer; empty when it is missing or not a string.
std::string StringField(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) {
        return {};
    }
    const auto field = body.find(name);
    return field != body.end() && field->is_string() ? field->get<std::string>() : std::string();
}

TokenReply PostTokenRequest(const std::string& form) {
    TokenReply reply;
    const std::string url = WithoutTrailingSlash(Dropbox::ApiUrl()) + "/oauth2/token";
    if (FindNoCase(url, "https://") != 0) {
        reply.problem = "refusing to send a token request over plain HTTP to '" + url + "'";
        return reply;
    }
    curl::DataResponse response(1 << 20);
    int status = 0;
    try {
        status = curl::PostForm(url, form, response,
                                {.timeoutSeconds = kTimeoutSeconds, .httpsOnly = true});
    } catch (const Brisvane::Error& e) {
        reply.problem = "the token request to '" + url + "' failed: " + e.message();
        return reply;
    }
    const nlohmann::json body = nlohmann::json::parse(response.data(), nullptr, false);
    if (status == 200) {
        reply.accessToken = StringField(body, "access_token");
        if (!reply.accessToken.empty()) {
            reply.refreshToken = StringField(body, "refresh_token");
            return reply;
        }
    }
    // What the service says goes to terminals and monitoring reports: one short line.
    std::string error = OneLineServerText(StringField(body, "error"), kMaxErrorBytes);
    const std::string description =
        OneLineServerText(StringField(body, "error_description"), kMaxDescriptionBytes);
    reply.refused =
        status == 400 && (error == "invalid_grant" || error.rfind("invalid_client", 0) == 0);
    if (error.empty()) {
        error = "HTTP status " + std::to_string(status);
    }
    reply.problem = description.empty() ? error : error + " (" + description + ")";
    return reply;
}

}  // namespace

std::string AppKey() {
    return Variable("VELMORA_DROPBOX_APP_KEY", Dropbox::kAppKey);
}

std::string AuthorizeUrl(const std::string& challenge) {
    return WithoutTrailingSlash(Variable("VELMORA_DROPBOX_WEB_URL", "https://www.dropbox.com")) +
           "/oauth2/authorize?client_id=" + curl::URLEncode(AppKey().c_str()) +
           "&response_type=code&token_access_type=offline&code_challenge=" + challenge +
           "&code_challenge_method=S256";
}

TokenReply ExchangeCode(const std::string& code, const std::string& verifier) {
    return PostTokenRequest("grant_type=authorization_code&code=" + curl::URLEncode(code.c_str()) +
                            "&client_id=" + curl::URLEncode(AppKey().c_str()) +
                            "&code_verifier=" + curl::URLEncode(verifier.c_str()));
}

TokenReply Refresh(const std::string& refreshToken) {
    return PostTokenRequest(
        "grant_type=refresh_token&refresh_token=" + curl::URLEncode(refreshToken.c_str()) +
        "&client_id=" + curl::URLEncode(AppKey().c_str()));
}

}  // namespace OAuthClient

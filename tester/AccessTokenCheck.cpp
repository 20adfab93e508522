#include "tester/AccessTokenCheck.h"

#include <algorithm>

#include "common/Text.h"
#include "common/Trace.h"
#include "dropbox/Dropbox.h"

namespace Velmora {

namespace {

// Dropbox's tokens are a few hundred characters; a longer text is a pasting accident.
constexpr std::size_t kLongestToken = 4096;

bool IsTokenCharacter(char c) {
    return c > ' ' && c < 0x7F;
}

[[noreturn]] void Refuse(const std::string& reason) {
    const bool expired = reason == "expired_access_token";
    throw AccessTokenRefused(expired ? "The Dropbox access token has expired"
                                     : "The Dropbox access token was refused (" + reason + ")",
                             reason);
}

}  // namespace

std::optional<std::string> CheckAccessToken(const std::string& accessToken, int timeoutSeconds) {
    if (accessToken.size() < 32) {
        throw AccessTokenRefused("This is not a valid Dropbox access token (too short)",
                                 "too short");
    }
    if (accessToken.size() > kLongestToken) {
        throw AccessTokenRefused("This is not a valid Dropbox access token (too long)", "too long");
    }
    // A space, a line break or a non-ASCII character would also break the request header.
    if (!std::all_of(accessToken.begin(), accessToken.end(), IsTokenCharacter)) {
        throw AccessTokenRefused(
            "This is not a valid Dropbox access token (it has spaces or other characters that "
            "tokens do not have)",
            "malformed");
    }
    try {
        // Any request shows whether Dropbox takes the token; the answer is not needed.
        Dropbox::pathExists(accessToken, "/", nullptr, timeoutSeconds);
    } catch (const Dropbox::HttpError& e) {
        const std::string refusal = e.accessTokenRefusal();
        if (!refusal.empty()) {
            Refuse(ToLower(refusal));
        }
        // Some servers say it in plain text, in any letter case.
        if (FindNoCase(e.message(), "expired_access_token") != std::string::npos) {
            Refuse("expired_access_token");
        }
        TRACE("CheckAccessToken: Ignoring [%s].\n", e.message().c_str());
    } catch (const Brisvane::Error& e) {
        std::string message = e.message();
        ReplaceAll(message, accessToken, MaskToken(accessToken));
        if (FindNoCase(message, "expired_access_token") != std::string::npos) {
            Refuse("expired_access_token");
        }
        // A libcurl result: no answer came. Otherwise an answer that was not understood.
        TRACE("CheckAccessToken: Ignoring [%s].\n", message.c_str());
        if (e.code() != 0) {
            return message;
        }
    }
    return std::nullopt;
}

std::string MaskToken(const std::string& token) {
    return token.substr(0, 4) + "\xE2\x80\xA6" + std::to_string(token.size());
}

}  // namespace Velmora

#include "tester/AccessTokenCheck.h"

#include "common/Error.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "dropbox/Dropbox.h"

namespace Velmora {

void CheckAccessToken(const std::string& accessToken) {
    if (accessToken.size() < 32) {
        throw Brisvane::Error("This is not a valid Dropbox access token (too short)");
    }
    try {
        // Any request shows whether Dropbox still takes the token; the answer is not needed.
        Dropbox::pathExists(accessToken, "/");
    } catch (const Brisvane::Error& e) {
        if (FindNoCase(e.message(), "expired_access_token") != std::string::npos) {
            throw Brisvane::Error("The Dropbox access token has expired");
        }
        std::string message = e.message();
        ReplaceAll(message, accessToken, MaskToken(accessToken));
        TRACE("CheckAccessToken: Ignoring [%s].\n", message.c_str());
    }
}

std::string MaskToken(const std::string& token) {
    return token.substr(0, 4) + "\xE2\x80\xA6" + std::to_string(token.size());
}

}  // namespace Velmora

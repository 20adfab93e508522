// The controller's access-token operations: open the Dropbox authorisation page with a
// fresh id, fetch the token the relay keeps under that id, and check a token before a run.
#include "common/Error.h"
#include "common/SecretText.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "controller/Controller.h"
#include "controller/MainWindow.h"
#include "controller/TokenEndpoints.h"
#include "curl/Request.h"
#include "dropbox/Endpoints.h"
#include "tester/AccessTokenCheck.h"

namespace Velmora {

namespace {

// The longest relay answer taken as it is; anything longer is a server fault.
constexpr std::size_t kLongestAnswer = 256;
// What is read of an answer at all.
constexpr std::uint32_t kMaxAnswerBytes = 64 * 1024;

}  // namespace

bool Controller::onAuthorize(MessageOwner* parent) {
    try {
        _authorizationId = NewAuthorizationId();
        _services.openUrl(AuthorizeUrl(_authorizationId).c_str());
        return true;
    } catch (const Brisvane::Error& e) {
        TRACE("Controller::onAuthorize: Failed to open the browser [%s].\n", e.what());
    } catch (...) {
        TRACE("Controller::onAuthorize: Failed to open the browser.\n");
    }
    warn(parent, std::string("Unable to open ") + kDropboxWebDomain + " in your browser.");
    return false;
}

void Controller::onGetAccessToken() {
    ASSERT(_dialog != NULL);
    if (_dialog == nullptr) {
        return;
    }
    if (!_services.runAccessTokenDialog) {
        ASSERT_FAILED("No access-token dialog!");
        return;
    }
    if (!_services.runAccessTokenDialog(
            *_dialog, [this](MessageOwner* parent) { return onAuthorize(parent); })) {
        return;
    }

    curl::SecretResponse response(kMaxAnswerBytes);
    try {
        const std::string url = LookupUrl(_authorizationId);
        // The answer is a token: it never travels in the clear.
        if (!Dropbox::IsHttpsUrl(url)) {
            throw Brisvane::Error("The relay's address is not an https:// address");
        }
        curl::GetBody(url, response, {.timeoutSeconds = 60, .httpsOnly = true});
    } catch (const Brisvane::Error& e) {
        TRACE("Controller::onGetAccessToken: GET failed [%s].\n", e.what());
        warn(_dialog, "Failed to complete the authorization process and get an access token:\n\n" +
                          e.message() + ".");
        return;
    }

    const SecretText body(Trim(response.data()));
    const bool found = response.returnCode() == 200;
    TRACE("Controller::onGetAccessToken: Response for id [%s] = [%s].\n", _authorizationId.c_str(),
          found ? MaskToken(body.reveal()).c_str() : body.reveal().c_str());
    const std::string serverError = "Internal server error";
    const std::string& answer = body.reveal().size() > kLongestAnswer ? serverError : body.reveal();
    if (found) {
        _dialog->setAccessToken(answer);
    } else {
        warn(_dialog, "Failed to get an access token:\n\n" + answer + ".");
    }
}

void Controller::warn(MessageOwner* owner, const std::string& text) const {
    if (!_services.showWarning) {
        TRACE("Controller: No warning box for [%s].\n", text.c_str());
        return;
    }
    _services.showWarning(owner, text);
}

void Controller::onCheckAccessToken(const char* accessToken) {
    ASSERT(accessToken != NULL);
    // A token that could not be checked (no answer) is left to the run, which says why it
    // could not reach the cloud.
    static_cast<void>(CheckAccessToken(accessToken != nullptr ? accessToken : ""));
}

}  // namespace Velmora

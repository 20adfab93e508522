// A Dropbox reply with an error status (400-599). The message is what callers show: the
// reply's error summary, its body, or the HTTP status when the body is empty; the status and
// any Retry-After delay let a caller decide whether another try is worth it.
#pragma once

#include <string>

#include "common/Error.h"

namespace Dropbox {

class HttpError : public Brisvane::Error {
  public:
    HttpError(const std::string& message, int status, int retryAfterSeconds)
        : Brisvane::Error(message), _status(status), _retryAfterSeconds(retryAfterSeconds) {}

    int status() const { return _status; }
    // The server's Retry-After in seconds; -1 when it sent none.
    int retryAfterSeconds() const { return _retryAfterSeconds; }
    // 429 and the 5xx statuses that say "try again later".
    bool isTransient() const {
        return _status == 429 || _status == 500 || _status == 502 || _status == 503 ||
               _status == 504;
    }
    // Why Dropbox did not take the access token, empty when the reply is about something
    // else: the tag of a 401 ("invalid_access_token", "expired_access_token",
    // "missing_scope", ...), or "malformed" for the 400 about the Authorization header,
    // whose text quotes the token and is never shown.
    std::string accessTokenRefusal() const {
        if (_status == 400 && message().find("\"Authorization\"") != std::string::npos) {
            return "malformed";
        }
        if (_status != 401) {
            return {};
        }
        const std::string tag = message().substr(0, message().find('/'));
        return tag.empty() || tag.size() > 64 || tag.find(' ') != std::string::npos ? "HTTP 401"
                                                                                    : tag;
    }

  private:
    int _status;
    int _retryAfterSeconds;
};

}  // namespace Dropbox

#include "cli/Ping.h"

#include <curl/curl.h>

#include <chrono>

#include "common/Error.h"
#include "common/Text.h"
#include "curl/Request.h"
#include "curl/Response.h"

namespace {

constexpr auto kPingTimeout = std::chrono::seconds(10);

// The service's answer is not needed: only its status counts.
class IgnoredBody : public curl::Response {
  public:
    bool onData(const char*, std::size_t) override { return true; }
};

const char* KindName(PingKind kind) {
    return kind == PingKind::Start ? "start" : kind == PingKind::Failure ? "failure" : "success";
}

}  // namespace

std::string PingOrigin(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return "the ping URL";
    }
    const std::size_t hostStart = schemeEnd + 3;
    std::string authority = url.substr(hostStart, url.find('/', hostStart) - hostStart);
    authority =
        authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    // The port goes too, but not the colons of an IPv6 address in brackets.
    const std::size_t portStart =
        authority.find(':', authority.find(']') == std::string::npos ? 0 : authority.find(']'));
    return ToLower(url.substr(0, schemeEnd)) + "://" + authority.substr(0, portStart);
}

std::string SendPing(const std::string& url, PingKind kind, const std::string& body) {
    const std::string target = url + (kind == PingKind::Start     ? "/start"
                                      : kind == PingKind::Failure ? "/fail"
                                                                  : "");
    const std::string what = std::string("the ") + KindName(kind) + " ping to " + PingOrigin(url);
    const curl::HeaderMap headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    IgnoredBody response;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kPingTimeout).count();
    try {
        // The request's time-out bounds the whole transfer, name lookup included.
        const int status = curl::PostBody(
            target, body, response,
            {.timeoutSeconds = static_cast<int>(seconds), .httpsOnly = true, .headers = headers});
        if (status >= 200 && status < 300) {
            return {};
        }
        return what + " was answered with HTTP status " + std::to_string(status);
    } catch (const Brisvane::Error& e) {
        if (e.code() == CURLE_OPERATION_TIMEDOUT) {
            return what + " failed: no answer within " + std::to_string(seconds) + " seconds";
        }
        std::string message = e.message();
        ReplaceAll(message, url, PingOrigin(url));  // in case the library quoted it
        return what + " failed: " + message;
    }
}

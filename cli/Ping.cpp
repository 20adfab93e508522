#include "cli/Ping.h"

#include "common/Error.h"
#include "curl/Curl.h"

namespace {

constexpr int kPingTimeoutSeconds = 10;

}  // namespace

std::string SendPing(const std::string& url, PingKind kind, const std::string& body) {
    const std::string target = url + (kind == PingKind::Start     ? "/start"
                                      : kind == PingKind::Failure ? "/fail"
                                                                  : "");
    const curl::HeaderMap headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    curl::DataResponse response(4096);
    try {
        const int status =
            curl::Post(target, body.data(), static_cast<int>(body.size()), &response, &headers,
                       true, kPingTimeoutSeconds, false, false, "", curl::DefaultIPResolution);
        if (status >= 200 && status < 300) {
            return {};
        }
        return "the ping to " + target + " was answered with HTTP status " + std::to_string(status);
    } catch (const Brisvane::Error& e) {
        return "the ping to " + target + " failed: " + e.message();
    }
}

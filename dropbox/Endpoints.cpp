/*
 * Keeps one process-wide set of Dropbox endpoints, built from the environment on first use and
 * guarded by a mutex, and supplies the URL helpers the client uses. Both ways into the shared
 * copy, construction and SetEndpoints, trim trailing slashes, so CurrentEndpoints hands out
 * trimmed URLs. It returns a copy taken under the lock, so no caller holds a reference into the
 * shared state.
 */
#include "dropbox/Endpoints.h"

#include <cstdlib>
#include <mutex>

#include "common/Text.h"
#include "dropbox/DropboxApp.h"

namespace Dropbox {

namespace {

// Leaves value untouched when the variable is unset or empty, so an empty variable cannot blank
// out the default or fallback.
void ReadVariable(const char* variable, std::string& value) {
    const char* const text = std::getenv(variable);
    if (text != nullptr && *text != '\0') {
        value = text;
    }
}

struct ProcessEndpoints {
    // The environment is read here, once, by the first thread that asks.
    ProcessEndpoints() : endpoints(Endpoints::FromEnvironment().trimmed()) {}
    std::mutex mutex;
    Endpoints endpoints;
};

// A function-local static is constructed once, on the first call, with thread-safe initialisation,
// so the environment is read only once.
ProcessEndpoints& Process() {
    static ProcessEndpoints process;
    return process;
}

}  // namespace

std::string Endpoints::DefaultAppKey() {
    return kAppKey;
}

Endpoints Endpoints::FromEnvironment() {
    Endpoints endpoints;
    ReadVariable("VELMORA_DROPBOX_API_URL", endpoints.api);
    ReadVariable("VELMORA_DROPBOX_CONTENT_URL", endpoints.content);
    ReadVariable("VELMORA_DROPBOX_NOTIFY_URL", endpoints.notify);
    ReadVariable("VELMORA_DROPBOX_WEB_URL", endpoints.web);
    ReadVariable("VELMORA_DROPBOX_APP_KEY", endpoints.appKey);
    return endpoints.trimmed();
}

Endpoints Endpoints::trimmed() const {
    Endpoints copy = *this;
    for (std::string* url : {&copy.api, &copy.content, &copy.notify, &copy.web}) {
        *url = WithoutTrailingSlashes(std::move(*url));
    }
    return copy;
}

std::string Endpoints::tokenHostProblem() const {
    for (const auto& [variable, url] : {std::pair{"VELMORA_DROPBOX_API_URL", &api},
                                        std::pair{"VELMORA_DROPBOX_CONTENT_URL", &content}}) {
        // api is checked before content, so when both fail only the api variable is named.
        if (!IsHttpsUrl(*url)) {
            return std::string(variable) + " must be an https:// URL";
        }
    }
    return {};
}

Endpoints CurrentEndpoints() {
    ProcessEndpoints& process = Process();
    const std::lock_guard<std::mutex> lock(process.mutex);
    return process.endpoints;
}

void SetEndpoints(const Endpoints& endpoints) {
    ProcessEndpoints& process = Process();
    Endpoints trimmed = endpoints.trimmed();
    const std::lock_guard<std::mutex> lock(process.mutex);
    process.endpoints = std::move(trimmed);
}

std::string WithoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::string BaseUrl(const char* variable, const char* fallback) {
    std::string url = fallback;
    ReadVariable(variable, url);
    return WithoutTrailingSlashes(std::move(url));
}

bool IsHttpsUrl(const std::string& url) {
    return url.size() > 8 && FindNoCase(url.substr(0, 8), "https://") == 0;
}

}  // namespace Dropbox

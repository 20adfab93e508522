// Where the program finds Dropbox: the base URLs of the API, content, notify and web hosts and
// the app key. The process's set is read from the environment once, on first use
// (VELMORA_DROPBOX_API_URL, VELMORA_DROPBOX_CONTENT_URL, VELMORA_DROPBOX_NOTIFY_URL,
// VELMORA_DROPBOX_WEB_URL, VELMORA_DROPBOX_APP_KEY; unset or empty: Dropbox's public hosts and
// the program's own app), or given by a program that takes them as options. Base URLs are kept
// without trailing slashes, so a path is appended with its own "/".
#pragma once

#include <string>

namespace Dropbox {

struct Endpoints {
    std::string api = "https://api.dropboxapi.com";
    std::string content = "https://content.dropboxapi.com";
    std::string notify = "https://notify.dropboxapi.com";
    // The web site, where the user authorises the app.
    std::string web = "https://www.dropbox.com";
    std::string appKey = DefaultAppKey();

    static std::string DefaultAppKey();
    // The defaults, each replaced by its variable when that is set and not empty.
    static Endpoints FromEnvironment();

    // The same with every base URL's trailing slashes removed.
    Endpoints trimmed() const;
    // Why the hosts that receive the access token (api, content) cannot be used: the first
    // one that is not https, as "VELMORA_DROPBOX_API_URL must be an https:// URL"; empty
    // when both are.
    std::string tokenHostProblem() const;
    // The OAuth 2 endpoints.
    std::string tokenUrl() const { return api + "/oauth2/token"; }
    std::string authorizeUrl() const { return web + "/oauth2/authorize"; }
};

// The process's endpoints, trimmed. Safe from any thread.
Endpoints CurrentEndpoints();
// Replaces them (trimmed) for what starts from now on.
void SetEndpoints(const Endpoints& endpoints);

// The URL without its trailing slashes.
std::string WithoutTrailingSlashes(std::string url);
// The variable's value without trailing slashes when it is set and not empty, else the
// fallback (trimmed as well). Read each time: for addresses that are not Dropbox's.
std::string BaseUrl(const char* variable, const char* fallback);
// Whether the URL's scheme is https (any letter case) and something follows it: the only
// scheme a token or a cursor may travel on.
bool IsHttpsUrl(const std::string& url);

}  // namespace Dropbox

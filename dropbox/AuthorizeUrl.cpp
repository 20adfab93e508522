/*
 * Builds the authorisation page address with libcurl's URL API. The base URL is parsed into a
 * CURLU handle, each parameter pair is appended to its query, and the finished URL is read back
 * out. Every libcurl call goes through Check, which turns a failure into a Brisvane::Error naming
 * the step. The unique_ptr deleters free the handle and the returned text on every path, throws
 * included.
 */
#include "dropbox/AuthorizeUrl.h"

#include <curl/curl.h>

#include <memory>

#include "common/Error.h"

namespace Dropbox {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

void Check(CURLUcode code, const std::string& what) {
    if (code != CURLUE_OK) {
        throw Brisvane::Error("Unable to build the authorisation address (" + what +
                              "): " + curl_url_strerror(code));
    }
}

}  // namespace

std::string AuthorizeUrl(const Endpoints& endpoints, const QueryParameters& parameters) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        throw Brisvane::Error("Unable to build the authorisation address: out of memory");
    }
    Check(curl_url_set(url.get(), CURLUPART_URL, endpoints.trimmed().authorizeUrl().c_str(), 0),
          "the web site's URL");
    for (const auto& [name, value] : parameters) {
        // libcurl encodes the whole pair but its first "=", so an "=" or "&" in a value
        // cannot start another parameter.
        const std::string pair = name + "=" + value;
        Check(curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(),
                           CURLU_APPENDQUERY | CURLU_URLENCODE),
              name);
    }
    char* text = nullptr;
    Check(curl_url_get(url.get(), CURLUPART_URL, &text, 0), "the whole address");
    const std::unique_ptr<char, TextDeleter> owner(text);
    // The std::string is built from text before owner frees it on return.
    return text;
}

}  // namespace Dropbox

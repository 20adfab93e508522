/*
 * Implements the named-option requests: each makes its own EasyHandle, sets only what its shape
 * needs and leaves the rest to Perform.
 */
#include "curl/Request.h"

#include "curl/Transfer.h"

namespace curl {

namespace {

int Post(const std::string& url, std::string_view body, Response& response,
         const RequestOptions& options) {
    EasyHandle handle;
    // libcurl keeps this pointer without copying, so body must stay valid until Perform returns,
    // as it does within this call; the explicit size lets zero bytes in the body be sent.
    curl_easy_setopt(handle.c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle.c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    return Perform(handle, url, &response, options);
}

}  // namespace

int PostBody(const std::string& url, std::string_view body, Response& response,
             const RequestOptions& options) {
    return Post(url, body, response, options);
}

int PostForm(const std::string& url, std::string_view form, Response& response,
             const RequestOptions& options) {
    RequestOptions withType = options;
    // Set on a copy so the caller's options stay untouched; it replaces any Content-Type the
    // caller gave.
    withType.headers["Content-Type"] = "application/x-www-form-urlencoded";
    return Post(url, form, response, withType);
}

int GetBody(const std::string& url, Response& response, const RequestOptions& options) {
    EasyHandle handle;
    // A fresh handle sends GET by default, so no method option is set.
    return Perform(handle, url, &response, options);
}

}  // namespace curl

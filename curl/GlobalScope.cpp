/*
 * Sets libcurl's global state up on construction, throwing when that fails, and cleans it up on
 * destruction unless keepToExit was called.
 */
#include "curl/GlobalScope.h"

#include <curl/curl.h>

#include "common/Error.h"

namespace curl {

GlobalScope::GlobalScope() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw Brisvane::Error("Failed to initialize cURL");
    }
}

GlobalScope::~GlobalScope() {
    if (_cleanUp) {
        curl_global_cleanup();
    }
}

}  // namespace curl

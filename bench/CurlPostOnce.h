// One curl::Post of a small JSON body, the request both curl benchmarks time.
#pragma once

#include <string>

#include "curl/Curl.h"

inline const std::string kBody =
    R"({"path": "/Test_2026-12-12 10-00-00/file.txt", "include_media_info": false})";

inline int PostWithModule(const std::string& url) {
    curl::DataResponse response;
    const curl::HeaderMap headers{{"Authorization", "Bearer token"},
                                  {"Content-Type", "application/json"}};
    return curl::Post(url, kBody.data(), static_cast<int>(kBody.size()), &response, &headers, true,
                      60, false, false, "", curl::DefaultIPResolution);
}

// The Dropbox HTTP API v2 client: upload a local file, delete a cloud path, tell whether a
// cloud path exists. Stateless; the access token comes with every call. Every failure is a
// Brisvane::Error: an "error_summary" in the reply (whatever the status), a 4xx/5xx reply
// (the body), or a transfer failure (libcurl's result as code).
#pragma once

#include <string>

#include "curl/Response.h"

namespace Dropbox {

// The endpoints' base URLs: Dropbox's public hosts unless VELMORA_DROPBOX_API_URL and
// VELMORA_DROPBOX_CONTENT_URL say otherwise.
std::string ApiUrl();
std::string ContentUrl();

// {"path":"<path>"}: the path JSON-escaped where it must be; for a header, every byte
// outside printable ASCII is written as \uXXXX as well.
std::string JsonArgument(const std::string& path, bool forHeader);

void setHeaders(curl::HeaderMap& headers, const std::string& accessToken,
                const std::string& contentType);
// Copies the string a JSON query selects, as written; false when it selects no string.
bool getJsonString(const char* json, const char* query, std::string& out);

// POSTs the bytes and returns the reply body. timeoutSeconds: the library gets twice this.
std::string callDropbox(const std::string& url, const void* data, int length,
                        const curl::HeaderMap& headers, int timeoutSeconds = 60);
std::string callDropbox(const std::string& url, const std::string& body,
                        const curl::HeaderMap& headers, int timeoutSeconds = 60);

void uploadFile(const std::string& accessToken, const std::string& localPath,
                const std::string& cloudPath);
void deletePath(const std::string& accessToken, const std::string& path);
bool pathExists(const std::string& accessToken, const std::string& path);

}  // namespace Dropbox

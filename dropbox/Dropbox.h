// The Dropbox HTTP API v2 client: upload a local file, delete a cloud path, tell whether a
// cloud path exists, list a cloud folder. Stateless; the access token comes with every call. Every
// failure is a Brisvane::Error: an "error_summary" in the reply (whatever the status), a 4xx/5xx
// reply (the body, cut to one short line), or a transfer failure (libcurl's result as code).
// timeoutSeconds bounds a whole request.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "curl/Response.h"
#include "dropbox/Endpoints.h"
#include "dropbox/HttpError.h"

namespace Dropbox {

// The process's API and content base URLs (dropbox/Endpoints.h).
std::string ApiUrl();
std::string ContentUrl();

// {"path":"<path>"}: the path JSON-escaped where it must be; for a header, every byte
// outside printable ASCII is written as \uXXXX as well.
std::string JsonArgument(const std::string& path, bool forHeader);

void setHeaders(curl::HeaderMap& headers, const std::string& accessToken,
                const std::string& contentType);
// Copies the string a JSON query selects, as written; false when it selects no string.
bool getJsonString(const char* json, const char* query, std::string& out);
// The same for a query with one "*", which stands for the given index.
bool getJsonStringAt(const std::string& json, const char* query, int index, std::string& out);

// POSTs the bytes and returns the reply body; timeoutSeconds bounds the whole request.
// A URL that is not https is refused before anything is sent.
// A reply with an error status throws Dropbox::HttpError. When interruptFlag is given and
// becomes true during the request, it stops at once with Brisvane::InterruptedError.
std::string callDropbox(const std::string& url, const void* data, int length,
                        const curl::HeaderMap& headers, int timeoutSeconds = 60,
                        const std::atomic<bool>* interruptFlag = nullptr);
std::string callDropbox(const std::string& url, const std::string& body,
                        const curl::HeaderMap& headers, int timeoutSeconds = 60,
                        const std::atomic<bool>* interruptFlag = nullptr);

void uploadFile(const std::string& accessToken, const std::string& localPath,
                const std::string& cloudPath, const std::atomic<bool>* interruptFlag = nullptr);
void deletePath(const std::string& accessToken, const std::string& path,
                const std::atomic<bool>* interruptFlag = nullptr, int timeoutSeconds = 60);
bool pathExists(const std::string& accessToken, const std::string& path,
                const std::atomic<bool>* interruptFlag = nullptr, int timeoutSeconds = 60);

struct FolderEntry {
    std::string name;  // as the reply writes it: JSON escapes are kept
    bool isFolder = false;
};
// The entries of a cloud folder ("" for the app folder itself), all pages of them, in the
// service's order. pageLimit (1 to 2000) asks for pages of at most that many entries; 0
// leaves their size to the service.
std::vector<FolderEntry> listFolder(const std::string& accessToken, const std::string& path,
                                    const std::atomic<bool>* interruptFlag = nullptr,
                                    int pageLimit = 0, int timeoutSeconds = 60);

}  // namespace Dropbox

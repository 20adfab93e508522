// The transfer every request of curl/ runs: an easy handle borrowed from the calling thread,
// set up from RequestOptions and performed. Only curl/ itself uses this header.
#pragma once

#include <curl/curl.h>

#include <string>

#include "curl/Request.h"
#include "curl/Response.h"
#include "curl/Source.h"

namespace curl {

// Borrows the thread's easy handle (or, when a request on this thread holds it already, makes
// one of its own) and owns the request's header list; both are given back on every way out.
// libcurl's connection cache may not be used from concurrent threads, so each thread keeps
// its own open connections in its own handle; DNS answers and TLS sessions are shared
// process-wide (curl/ConnectionShare.h).
class EasyHandle {
  public:
    EasyHandle();
    ~EasyHandle();
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    // The request's body comes from source.
    void setSource(Source* source);
    // Sends the headers, each as one "name: value" line, in the map's order.
    void setHeaders(const HeaderMap& headers);

    CURL* c = nullptr;

  private:
    struct ThreadHandle;

    ThreadHandle* _kept = nullptr;
    curl_slist* _headers = nullptr;
};

// Sets the handle up from the options, performs the transfer and returns the HTTP status.
int Perform(EasyHandle& handle, const std::string& url, Response* response,
            const RequestOptions& options);

}  // namespace curl

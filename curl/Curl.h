// Blocking HTTP requests over libcurl's easy interface. Each call makes its own handle, runs
// the transfer on the calling thread and returns the HTTP status; transfer failures throw
// Brisvane::Error with the libcurl result as code. The status is never judged here. A
// request's timeout (seconds; 0: none) bounds the whole transfer. Calls from several
// threads at once are fine: each thread reuses its own connections.
//
// With verifyCertificate the peer certificate and host name are checked against the
// system's CA store, or against the CA bundle when one is set (curl/CaBundle.h).
//
// These positional fronts forward to the request with named options (curl/Request.h), which
// new code uses directly.
#pragma once

#include <atomic>
#include <string>

#include "curl/Request.h"
#include "curl/Response.h"
#include "curl/Source.h"

namespace curl {

int Get(const std::string& url, Response* response, const HeaderMap* headers,
        bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
        const std::string& proxy, IPResolution ipResolution);
int Head(const std::string& url, Response* response, const HeaderMap* headers,
         bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
         const std::string& proxy, IPResolution ipResolution);
int Delete(const std::string& url, Response* response, const HeaderMap* headers,
           bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
           const std::string& proxy, IPResolution ipResolution);
// Sends the argsLength bytes at args unchanged as the body. When abortFlag is given and
// becomes true (from another thread), the transfer stops within about a second with
// "Aborted by a callback" (42), even when the server sends nothing.
int Post(const std::string& url, const void* args, int argsLength, Response* response,
         const HeaderMap* headers, bool verifyCertificate, int timeout, bool freshConnection,
         bool followRedirects, const std::string& proxy, IPResolution ipResolution,
         const std::atomic<bool>* abortFlag = nullptr);
int Put(const std::string& url, Source& source, Response* response, const HeaderMap* headers,
        bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
        long httpAuth, const char* userPassword, const std::string& proxy,
        IPResolution ipResolution);
int Put(const std::string& url, const void* data, int length, Response* response,
        const HeaderMap* headers, bool verifyCertificate, int timeout, bool freshConnection,
        bool followRedirects, long httpAuth, const char* userPassword, const std::string& proxy,
        IPResolution ipResolution);
// The method is chosen by its text: POST and PUT read the body from source.
int Request(const std::string& method, const std::string& url, Response* response,
            const HeaderMap* headers, Source* source, bool verifyCertificate, int timeout,
            bool freshConnection, bool followRedirects, const std::string& proxy,
            IPResolution ipResolution);

// The text for a libcurl result code; never empty.
const char* ErrorText(int code);
// The process-wide user agent; sent when not empty. Assign it before requests start.
std::string& UserAgent();

void URLEncode(std::string& out, const char* input, int length = -1);
std::string URLEncode(const char* input, int length = -1);
int URLEncodedLength(const char* input, int length = -1);

}  // namespace curl

/*
 * Implements the positional request fronts: each makes a fresh EasyHandle, sets the libcurl
 * options its method needs, packs the remaining arguments into RequestOptions through Options and
 * hands both to Perform, which runs the transfer and returns the status. The method options go on
 * the handle before Perform is called.
 */
#include "curl/Curl.h"

#include <curl/curl.h>

#include <string>

#include "common/Error.h"
#include "common/Trace.h"
#include "curl/Transfer.h"

namespace curl {

namespace {

// httpsOnly stays at its default of false here; a null headers pointer means no extra headers,
// otherwise the map is copied into the options.
RequestOptions Options(const HeaderMap* headers, bool verifyCertificate, int timeout,
                       bool freshConnection, bool followRedirects, const std::string& proxy,
                       IPResolution ipResolution, const std::atomic<bool>* abortFlag = nullptr) {
    return {.verifyPeer = verifyCertificate,
            .timeoutSeconds = timeout,
            .abortFlag = abortFlag,
            .ipResolution = ipResolution,
            .headers = headers != nullptr ? *headers : HeaderMap(),
            .freshConnection = freshConnection,
            .followRedirects = followRedirects,
            .proxy = proxy};
}

}  // namespace

int Get(const std::string& url, Response* response, const HeaderMap* headers,
        bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
        const std::string& proxy, IPResolution ipResolution) {
    EasyHandle handle;
    return Perform(handle, url, response,
                   Options(headers, verifyCertificate, timeout, freshConnection, followRedirects,
                           proxy, ipResolution));
}

int Head(const std::string& url, Response* response, const HeaderMap* headers,
         bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
         const std::string& proxy, IPResolution ipResolution) {
    EasyHandle handle;
    // CURLOPT_NOBODY makes libcurl send HEAD and read no body.
    curl_easy_setopt(handle.c, CURLOPT_NOBODY, 1L);
    return Perform(handle, url, response,
                   Options(headers, verifyCertificate, timeout, freshConnection, followRedirects,
                           proxy, ipResolution));
}

int Delete(const std::string& url, Response* response, const HeaderMap* headers,
           bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
           const std::string& proxy, IPResolution ipResolution) {
    EasyHandle handle;
    // The custom text only replaces the verb on the request line; no body option is set.
    curl_easy_setopt(handle.c, CURLOPT_CUSTOMREQUEST, "DELETE");
    return Perform(handle, url, response,
                   Options(headers, verifyCertificate, timeout, freshConnection, followRedirects,
                           proxy, ipResolution));
}

int Post(const std::string& url, const void* args, int argsLength, Response* response,
         const HeaderMap* headers, bool verifyCertificate, int timeout, bool freshConnection,
         bool followRedirects, const std::string& proxy, IPResolution ipResolution,
         const std::atomic<bool>* abortFlag) {
    EasyHandle handle;
    // A null args is asserted against, yet tolerated: then no body options are set. libcurl keeps
    // the args pointer without copying, which holds here because Perform finishes within this
    // call.
    ASSERT(args != NULL && argsLength != 0);
    if (args != nullptr) {
        curl_easy_setopt(handle.c, CURLOPT_POSTFIELDS, args);
        curl_easy_setopt(handle.c, CURLOPT_POSTFIELDSIZE, static_cast<long>(argsLength));
    }
    return Perform(handle, url, response,
                   Options(headers, verifyCertificate, timeout, freshConnection, followRedirects,
                           proxy, ipResolution, abortFlag));
}

int Put(const std::string& url, Source& source, Response* response, const HeaderMap* headers,
        bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
        long httpAuth, const char* userPassword, const std::string& proxy,
        IPResolution ipResolution) {
    EasyHandle handle;
    curl_easy_setopt(handle.c, CURLOPT_UPLOAD, 1L);
    // httpAuth 0 keeps libcurl's default authentication; a userPassword is still sent whenever it
    // is given.
    if (httpAuth != 0) {
        curl_easy_setopt(handle.c, CURLOPT_HTTPAUTH, httpAuth);
        ASSERT(userPassword != NULL);
    }
    if (userPassword != nullptr) {
        curl_easy_setopt(handle.c, CURLOPT_USERPWD, userPassword);
    }
    // The handle reads the upload from source, which the caller keeps alive until this call
    // returns.
    handle.setSource(&source);
    return Perform(handle, url, response,
                   Options(headers, verifyCertificate, timeout, freshConnection, followRedirects,
                           proxy, ipResolution));
}

int Put(const std::string& url, const void* data, int length, Response* response,
        const HeaderMap* headers, bool verifyCertificate, int timeout, bool freshConnection,
        bool followRedirects, long httpAuth, const char* userPassword, const std::string& proxy,
        IPResolution ipResolution) {
    // Wraps the caller's buffer so both Put overloads share one path.
    DataSource source(data, length, false);
    return Put(url, source, response, headers, verifyCertificate, timeout, freshConnection,
               followRedirects, httpAuth, userPassword, proxy, ipResolution);
}

int Request(const std::string& method, const std::string& url, Response* response,
            const HeaderMap* headers, Source* source, bool verifyCertificate, int timeout,
            bool freshConnection, bool followRedirects, const std::string& proxy,
            IPResolution ipResolution) {
    EasyHandle handle;
    if (source != nullptr) {
        handle.setSource(source);
    }
    // The method is matched by exact, case-sensitive text, so "post" falls to the custom branch
    // and is sent as given; POST takes its length from source->size() before the transfer starts.
    if (method == "POST") {
        ASSERT(source != NULL);
        curl_easy_setopt(handle.c, CURLOPT_POST, 1L);
        if (source != nullptr) {
            curl_easy_setopt(handle.c, CURLOPT_POSTFIELDSIZE, static_cast<long>(source->size()));
        }
    } else if (method == "PUT") {
        ASSERT(source != NULL);
        curl_easy_setopt(handle.c, CURLOPT_UPLOAD, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(handle.c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        // Any other text, such as "PATCH", is sent verbatim as the verb; method outlives Perform
        // because it is the caller's argument.
        curl_easy_setopt(handle.c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return Perform(handle, url, response,
                   Options(headers, verifyCertificate, timeout, freshConnection, followRedirects,
                           proxy, ipResolution));
}

std::string& UserAgent() {
    // Allocated once and never deleted, so the string is never destroyed and stays usable by
    // requests made while the process exits.
    static std::string* const userAgent = new std::string;
    return *userAgent;
}

}  // namespace curl

// One HTTP request described by named options, and a helper for each shape of request the
// program makes: a body POSTed as it is (Dropbox's RPC and upload endpoints, pings), an HTML
// form POSTed (OAuth token endpoints) and a GET. All run on the calling thread, return the
// HTTP status without judging it and throw Brisvane::Error with libcurl's result as code
// when the transfer fails.
//
//     curl::DataResponse response;
//     curl::PostForm(url, form, response, {.timeoutSeconds = 30, .httpsOnly = true});
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "curl/Response.h"

namespace curl {

enum IPResolution { DefaultIPResolution = 0, IPv4Resolution = 1, IPv6Resolution = 2 };

struct RequestOptions {
    // Checks the peer's certificate and host name against the CA bundle (curl/CaBundle.h).
    bool verifyPeer = true;
    // Bounds the whole transfer, exactly this long; 0: no bound.
    int timeoutSeconds = 60;
    // Lets libcurl speak https only (also after a redirect): an http:// URL fails with
    // "Unsupported protocol" (1) before anything is sent. The scheme's letter case is free.
    bool httpsOnly = false;
    // When given and it becomes true (from another thread), the transfer stops within about a
    // second with "Aborted by a callback" (42), even when the server sends nothing.
    const std::atomic<bool>* abortFlag = nullptr;
    IPResolution ipResolution = DefaultIPResolution;
    HeaderMap headers{};
    bool freshConnection = false;
    bool followRedirects = false;
    std::string proxy{};
};

// POSTs the bytes unchanged, with the headers the options give (a JSON RPC call, an upload).
int PostBody(const std::string& url, std::string_view body, Response& response,
             const RequestOptions& options);
// POSTs an application/x-www-form-urlencoded body; the content type is added here.
int PostForm(const std::string& url, std::string_view form, Response& response,
             const RequestOptions& options);
// GETs the URL.
int GetBody(const std::string& url, Response& response, const RequestOptions& options);

}  // namespace curl

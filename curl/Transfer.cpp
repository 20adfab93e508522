/*
 * Runs one libcurl transfer: EasyHandle supplies a reusable easy handle for the calling thread and
 * owns the request's header list. Perform sets the URL, callbacks, TLS verification, protocol
 * limits, connection options and headers on that handle, then calls curl_easy_perform. The static
 * callbacks receive the Response, Source or abort flag as their user pointer and forward libcurl's
 * bytes to them. Response::begin runs just before the transfer and end just after it. A libcurl
 * error becomes a Brisvane::Error carrying the result code; otherwise the HTTP status is returned
 * and stored in the response.
 */
#include "curl/Transfer.h"

#include <functional>
#include <string>

#include "common/Error.h"
#include "common/Trace.h"
#include "curl/CaBundle.h"
#include "curl/ConnectionShare.h"
#include "curl/Curl.h"

namespace curl {

namespace {

std::size_t WriteBody(char* bytes, std::size_t size, std::size_t count, void* user) {
    // libcurl hands over size times count bytes. Returning any other amount, here 0 when onData
    // refuses, makes libcurl end the transfer with a write error. With no response the body is
    // counted as taken and dropped.
    const std::size_t total = size * count;
    auto* const response = static_cast<Response*>(user);
    if (response == nullptr) {
        return total;
    }
    return response->onData(bytes, total) ? total : 0;
}

std::size_t WriteHeader(char* bytes, std::size_t size, std::size_t count, void* user) {
    const std::size_t total = size * count;
    auto* const response = static_cast<Response*>(user);
    if (response == nullptr) {
        return total;
    }
    return response->onHeader(bytes, total) ? total : 0;
}

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    // ReadBody is installed only by setSource, so user is the Source passed there; its return
    // value, CURL_READFUNC_ABORT included, goes to libcurl unchanged.
    return static_cast<Source*>(user)->read(buffer, size * count);
}

// Polled by libcurl at least once a second, also while the server is silent.
int CheckAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK; the
    // progress counts are not needed.
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// The table's text; for a TLS failure followed by libcurl's own detail, which tells an
// unknown CA from a certificate for another host.
std::string FailureText(CURLcode result, const char* detail) {
    // These result codes are treated as TLS failures, where the error buffer's detail explains the
    // cause; for other codes the detail is left out.
    const bool tls = result == CURLE_SSL_CONNECT_ERROR ||
                     result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CERTPROBLEM ||
                     result == CURLE_SSL_CIPHER || result == CURLE_SSL_CACERT_BADFILE ||
                     result == CURLE_SSL_ISSUER_ERROR || result == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                     result == CURLE_SSL_INVALIDCERTSTATUS;
    std::string text = ErrorText(result);
    // An empty detail would add nothing, so the bare table text is returned.
    if (tls && *detail != '\0') {
        text += " (" + std::string(detail) + ")";
    }
    return text;
}

void SetVerification(CURL* c, bool verifyPeer) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
    // VERIFYHOST 2 makes libcurl check that the certificate names the host; 0 turns both checks
    // off.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verifyPeer ? 2L : 0L);
    if (verifyPeer) {
        // libcurl keeps its own copy of the path.
        if (const std::string bundle = CaBundle(); !bundle.empty()) {
            // An empty bundle path keeps libcurl's built-in CA store.
            curl_easy_setopt(c, CURLOPT_CAINFO, bundle.c_str());
        }
    }
}

void SetProtocols(CURL* c, bool httpsOnly) {
    if (!httpsOnly) {
        return;
    }
#if CURL_AT_LEAST_VERSION(7, 85, 0)
    // Both the first request and any redirect target are limited to https, so a redirect cannot
    // move the transfer to http.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
}

void SetConnection(CURL* c, const RequestOptions& options) {
    if (options.freshConnection) {
        // FRESH_CONNECT opens a new connection for this request and FORBID_REUSE closes it
        // afterwards, so it never joins the thread's kept connections.
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }
    if (options.followRedirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_AUTOREFERER, 1L);
    }
    if (!options.proxy.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, options.proxy.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
    if (options.ipResolution == IPv4Resolution || options.ipResolution == IPv6Resolution) {
        curl_easy_setopt(
            c, CURLOPT_IPRESOLVE,
            options.ipResolution == IPv4Resolution ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    } else if (options.ipResolution != DefaultIPResolution) {
        ASSERT(options.ipResolution == curl::DefaultIPResolution);
    }
    if (options.timeoutSeconds > 0) {
        // A timeout of 0 or less leaves libcurl's default of no overall limit.
        curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.timeoutSeconds));
    }
    if (options.abortFlag != nullptr) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckAbort);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.abortFlag);
        // libcurl calls the progress callback only while NOPROGRESS is off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
}

}  // namespace

// The easy handle a thread keeps between requests, with its open connections.
struct EasyHandle::ThreadHandle {
    ThreadHandle() = default;
    ~ThreadHandle() {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
        }
    }
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    CURL* handle = nullptr;
    bool inUse = false;
};

EasyHandle::EasyHandle() {
    // Each thread has one ThreadHandle, destroyed at thread exit, whose destructor cleans up its
    // handle.
    thread_local ThreadHandle kept;
    // inUse marks the kept handle as borrowed. A second EasyHandle alive on the same thread gets a
    // fresh handle and leaves _kept null, so its destructor cleans that handle up instead of
    // resetting it.
    if (!kept.inUse) {
        if (kept.handle == nullptr) {
            // If curl_easy_init fails, c stays null and the throw below follows; a later request
            // on this thread tries the init again.
            kept.handle = curl_easy_init();
        }
        if (kept.handle != nullptr) {
            kept.inUse = true;
            _kept = &kept;
            c = kept.handle;
        }
    } else {
        c = curl_easy_init();
    }
    if (c == nullptr) {
        throw Brisvane::Error("Failed to initialize cURL");
    }
    // The program has several threads: no signals for name-resolution time-outs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // NOSIGNAL and the share are set on every construction, since the reset in the destructor
    // returns all options to their defaults.
    ConnectionShare::instance().join(c);
}

EasyHandle::~EasyHandle() {
    if (_headers != nullptr) {
        // libcurl uses the header list during the transfer, so it is freed here rather than in
        // setHeaders.
        IGNORE_ERRORS(curl_slist_free_all(_headers));
    }
    if (_kept != nullptr) {
        // Every option back to its default (no pointer into this request survives); the
        // open connections stay for the thread's next request.
        curl_easy_reset(c);
        // The handle is released only after the reset, so the next EasyHandle on this thread finds
        // it with default options.
        _kept->inUse = false;
    } else {
        IGNORE_ERRORS(curl_easy_cleanup(c));
    }
}

void EasyHandle::setSource(Source* source) {
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(c, CURLOPT_READDATA, source);
    // The size is read once, before the transfer, and libcurl uses it as the upload length.
    curl_easy_setopt(c, CURLOPT_INFILESIZE, static_cast<long>(source->size()));
}

void EasyHandle::setHeaders(const HeaderMap& headers) {
    if (headers.empty()) {
        return;
    }
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        curl_slist* const extended = curl_slist_append(_headers, line.c_str());
        // On failure curl_slist_append returns null and leaves the old list intact; keeping
        // _headers unchanged lets the destructor still free the lines appended so far.
        if (extended == nullptr) {
            throw Brisvane::Error(ErrorText(CURLE_OUT_OF_MEMORY), false, CURLE_OUT_OF_MEMORY);
        }
        _headers = extended;
    }
    // libcurl keeps this pointer, not a copy, so the list lives in _headers until the destructor.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, _headers);
}

int Perform(EasyHandle& handle, const std::string& url, Response* response,
            const RequestOptions& options) {
    CURL* const c = handle.c;
    if (url.empty()) {
        ASSERT(!url.empty());
        throw Brisvane::Error("No URL was specified");
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    // WriteBody is installed even without a response, so the body is dropped rather than going to
    // libcurl's default output.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, response);
    if (response != nullptr) {
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, response);
    }
    SetVerification(c, options.verifyPeer);
    SetProtocols(c, options.httpsOnly);
    SetConnection(c, options);
    handle.setHeaders(options.headers);
    if (!UserAgent().empty()) {
        curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent().c_str());
    }
    if (response != nullptr) {
        response->begin();
    }
    // libcurl writes its detail message here during the transfer. The option is cleared right
    // after, because this buffer lives only in this stack frame while the handle lives on.
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    const CURLcode result = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (response != nullptr) {
        // end runs before any failure is thrown, so a response sees it on every outcome.
        response->end();
    }
    if (result != CURLE_OK) {
        throw Brisvane::Error(FailureText(result, detail), false, result);
    }
    long code = 0;
    const CURLcode info = curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    int returnCode = static_cast<int>(code);
    if (info != CURLE_OK) {
        ASSERT_FAILED("Failed to get the HTTP return code!");
        TRACE("curl HTTP Return code: [%s]\n", ErrorText(info));
        // -1 marks a status that could not be read even though the transfer itself succeeded.
        returnCode = -1;
    }
    if (response != nullptr) {
        response->returnCode() = returnCode;
    }
    return returnCode;
}

}  // namespace curl

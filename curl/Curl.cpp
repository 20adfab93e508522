#include "curl/Curl.h"

#include <curl/curl.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/Error.h"
#include "common/Trace.h"
#include "curl/ConnectionShare.h"

namespace curl {

namespace {

std::size_t WriteBody(char* bytes, std::size_t size, std::size_t count, void* user) {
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
    return static_cast<Source*>(user)->read(buffer, size * count);
}

// Polled by libcurl at least once a second, also while the server is silent.
int CheckAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// The table's text; for a TLS failure followed by libcurl's own detail, which tells an
// unknown CA from a certificate for another host.
std::string FailureText(CURLcode result, const char* detail) {
    const bool tls = result == CURLE_SSL_CONNECT_ERROR ||
                     result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CERTPROBLEM ||
                     result == CURLE_SSL_CIPHER || result == CURLE_SSL_CACERT_BADFILE ||
                     result == CURLE_SSL_ISSUER_ERROR || result == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                     result == CURLE_SSL_INVALIDCERTSTATUS;
    std::string text = ErrorText(result);
    if (tls && *detail != '\0') {
        text += " (" + std::string(detail) + ")";
    }
    return text;
}

// The easy handle a thread keeps between requests. libcurl's connection cache may not be
// used from concurrent threads, so each thread keeps its own open connections in its own
// handle; DNS answers and TLS sessions are shared process-wide.
struct ThreadHandle {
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

// Borrows the thread's easy handle (or, when a request on this thread holds it already, makes
// one of its own) and owns the request's header list; both are given back on every way out.
class EasyHandle {
  public:
    EasyHandle() {
        thread_local ThreadHandle kept;
        if (!kept.inUse) {
            if (kept.handle == nullptr) {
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
        ConnectionShare::instance().join(c);
    }
    ~EasyHandle() {
        if (curlHeaders != nullptr) {
            IGNORE_ERRORS(curl_slist_free_all(curlHeaders));
        }
        if (_kept != nullptr) {
            // Every option back to its default (no pointer into this request survives); the
            // open connections stay for the thread's next request.
            curl_easy_reset(c);
            _kept->inUse = false;
        } else {
            IGNORE_ERRORS(curl_easy_cleanup(c));
        }
    }
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    void setSource(Source* source) {
        curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadBody);
        curl_easy_setopt(c, CURLOPT_READDATA, source);
        curl_easy_setopt(c, CURLOPT_INFILESIZE, static_cast<long>(source->size()));
    }

    CURL* c = nullptr;
    curl_slist* curlHeaders = nullptr;

  private:
    ThreadHandle* _kept = nullptr;
};

int Perform(EasyHandle& handle, const std::string& url, Response* response,
            const HeaderMap* headers, bool verifyCertificate, int timeout, bool freshConnection,
            bool followRedirects, const std::string& proxy, IPResolution ipResolution,
            const std::atomic<bool>* abortFlag = nullptr) {
    CURL* const c = handle.c;
    if (url.empty()) {
        ASSERT(!url.empty());
        throw Brisvane::Error("No URL was specified");
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (response != nullptr) {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, response);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, response);
    } else {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verifyCertificate ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verifyCertificate ? 2L : 0L);
    if (verifyCertificate) {
        const char* const bundle = std::getenv("VELMORA_CA_BUNDLE");
        if (bundle != nullptr && *bundle != '\0') {
            curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
        }
    }
    if (freshConnection) {
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }
    if (followRedirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_AUTOREFERER, 1L);
    }
    if (!proxy.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
    if (headers != nullptr && !headers->empty()) {
        for (const auto& [name, value] : *headers) {
            std::string line = name;
            line += ": ";
            line += value;
            curl_slist* const extended = curl_slist_append(handle.curlHeaders, line.c_str());
            if (extended == nullptr) {
                throw Brisvane::Error(ErrorText(CURLE_OUT_OF_MEMORY), false, CURLE_OUT_OF_MEMORY);
            }
            handle.curlHeaders = extended;
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, handle.curlHeaders);
    }
    if (!UserAgent().empty()) {
        curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent().c_str());
    }
    if (ipResolution == IPv4Resolution || ipResolution == IPv6Resolution) {
        curl_easy_setopt(c, CURLOPT_IPRESOLVE,
                         ipResolution == IPv4Resolution ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    } else if (ipResolution != DefaultIPResolution) {
        ASSERT(ipResolution == curl::DefaultIPResolution);
    }
    if (timeout > 0) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout));
    }
    if (abortFlag != nullptr) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckAbort);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, abortFlag);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (response != nullptr) {
        response->begin();
    }
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    const CURLcode result = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (response != nullptr) {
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
        returnCode = -1;
    }
    if (response != nullptr) {
        response->returnCode() = returnCode;
    }
    return returnCode;
}

}  // namespace

int Get(const std::string& url, Response* response, const HeaderMap* headers,
        bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
        const std::string& proxy, IPResolution ipResolution) {
    EasyHandle handle;
    return Perform(handle, url, response, headers, verifyCertificate, timeout, freshConnection,
                   followRedirects, proxy, ipResolution);
}

int Head(const std::string& url, Response* response, const HeaderMap* headers,
         bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
         const std::string& proxy, IPResolution ipResolution) {
    EasyHandle handle;
    curl_easy_setopt(handle.c, CURLOPT_NOBODY, 1L);
    return Perform(handle, url, response, headers, verifyCertificate, timeout, freshConnection,
                   followRedirects, proxy, ipResolution);
}

int Delete(const std::string& url, Response* response, const HeaderMap* headers,
           bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
           const std::string& proxy, IPResolution ipResolution) {
    EasyHandle handle;
    curl_easy_setopt(handle.c, CURLOPT_CUSTOMREQUEST, "DELETE");
    return Perform(handle, url, response, headers, verifyCertificate, timeout, freshConnection,
                   followRedirects, proxy, ipResolution);
}

int Post(const std::string& url, const void* args, int argsLength, Response* response,
         const HeaderMap* headers, bool verifyCertificate, int timeout, bool freshConnection,
         bool followRedirects, const std::string& proxy, IPResolution ipResolution,
         const std::atomic<bool>* abortFlag) {
    EasyHandle handle;
    ASSERT(args != NULL && argsLength != 0);
    if (args != nullptr) {
        curl_easy_setopt(handle.c, CURLOPT_POSTFIELDS, args);
        curl_easy_setopt(handle.c, CURLOPT_POSTFIELDSIZE, static_cast<long>(argsLength));
    }
    return Perform(handle, url, response, headers, verifyCertificate, timeout, freshConnection,
                   followRedirects, proxy, ipResolution, abortFlag);
}

int Put(const std::string& url, Source& source, Response* response, const HeaderMap* headers,
        bool verifyCertificate, int timeout, bool freshConnection, bool followRedirects,
        long httpAuth, const char* userPassword, const std::string& proxy,
        IPResolution ipResolution) {
    EasyHandle handle;
    curl_easy_setopt(handle.c, CURLOPT_UPLOAD, 1L);
    if (httpAuth != 0) {
        curl_easy_setopt(handle.c, CURLOPT_HTTPAUTH, httpAuth);
        ASSERT(userPassword != NULL);
    }
    if (userPassword != nullptr) {
        curl_easy_setopt(handle.c, CURLOPT_USERPWD, userPassword);
    }
    handle.setSource(&source);
    return Perform(handle, url, response, headers, verifyCertificate, timeout, freshConnection,
                   followRedirects, proxy, ipResolution);
}

int Put(const std::string& url, const void* data, int length, Response* response,
        const HeaderMap* headers, bool verifyCertificate, int timeout, bool freshConnection,
        bool followRedirects, long httpAuth, const char* userPassword, const std::string& proxy,
        IPResolution ipResolution) {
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
        curl_easy_setopt(handle.c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return Perform(handle, url, response, headers, verifyCertificate, timeout, freshConnection,
                   followRedirects, proxy, ipResolution);
}

std::string& UserAgent() {
    static std::string* const userAgent = new std::string;
    return *userAgent;
}

}  // namespace curl

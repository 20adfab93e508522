// The process-wide libcurl share: every request's easy handle joins it, so requests to the
// same host reuse one DNS answer and one TLS session (a resumed handshake is cheap) from any
// thread. Open connections are not shared: libcurl does not support its connection cache in
// use from concurrent threads; each thread's kept easy handle holds its own (curl/Curl.cpp).
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "curl/GlobalScope.h"

namespace curl {

class ConnectionShare {
  public:
    // The share of this process, made on first use.
    static ConnectionShare& instance();

    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;
    ~ConnectionShare();

    // Lets the easy handle use the shared DNS cache and TLS sessions.
    void join(CURL* handle) const;

  private:
    ConnectionShare();
    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void unlock(CURL* handle, curl_lock_data data, void* user);

    // First member, so libcurl is set up before the share is made and cleaned up after it.
    GlobalScope _global;
    // One lock per kind of shared data; libcurl asks for them from any thread that performs.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> _locks;
    CURLSH* _share = nullptr;
};

}  // namespace curl

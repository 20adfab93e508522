#include "curl/ConnectionShare.h"

#include "common/Error.h"

namespace curl {

ConnectionShare& ConnectionShare::instance() {
    // Made once, under the guarantee that a local static is initialised by one thread only.
    static ConnectionShare share;
    return share;
}

ConnectionShare::ConnectionShare() {
    // Counted by libcurl: a no-op when main has initialised it already, and this libcurl's
    // initialisation is thread-safe for the callers that have not (tests, bench programs).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    _share = curl_share_init();
    if (_share == nullptr) {
        curl_global_cleanup();
        throw Brisvane::Error("Failed to initialize cURL");
    }
    curl_share_setopt(_share, CURLSHOPT_LOCKFUNC, &ConnectionShare::lock);
    curl_share_setopt(_share, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::unlock);
    curl_share_setopt(_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

ConnectionShare::~ConnectionShare() {
    // Closes the connections still open. A handle still attached (a thread left running at
    // exit) keeps the share in use: then it is left to the process's end.
    if (curl_share_cleanup(_share) != CURLSHE_OK) {
        return;
    }
    curl_global_cleanup();
}

void ConnectionShare::join(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SHARE, _share);
}

void ConnectionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionShare*>(user)->_locks.at(static_cast<std::size_t>(data)).lock();
}

void ConnectionShare::unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionShare*>(user)->_locks.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace curl

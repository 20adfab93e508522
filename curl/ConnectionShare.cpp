#include "curl/ConnectionShare.h"

#include "common/Error.h"

namespace curl {

ConnectionShare& ConnectionShare::instance() {
    // Made once, under the guarantee that a local static is initialised by one thread only.
    static ConnectionShare share;
    return share;
}

// _global's set-up is counted by libcurl: it only adds to main's scope, and this libcurl's
// set-up is thread-safe for the programs that hold none (tests, bench programs).
ConnectionShare::ConnectionShare() {
    _share = curl_share_init();
    if (_share == nullptr) {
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
    // exit) keeps the share in use: then it, and libcurl with it, is left to the process's end.
    if (curl_share_cleanup(_share) != CURLSHE_OK) {
        _global.keepToExit();
    }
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

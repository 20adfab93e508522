/*
 * Keeps the CA bundle path in one process-wide setting, made on first use and seeded from
 * VELMORA_CA_BUNDLE (empty when unset); every read and write takes its mutex.
 */
#include "curl/CaBundle.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace curl {

namespace {

struct CaBundleSetting {
    CaBundleSetting() {
        const char* const value = std::getenv("VELMORA_CA_BUNDLE");
        path = value != nullptr ? value : "";
    }
    std::mutex mutex;
    std::string path;
};

CaBundleSetting& Setting() {
    // The environment is read here once, by the first thread that asks.
    static CaBundleSetting setting;
    return setting;
}

}  // namespace

std::string CaBundle() {
    CaBundleSetting& setting = Setting();
    const std::lock_guard<std::mutex> lock(setting.mutex);
    // Returned as a copy under the lock, so a concurrent SetCaBundle cannot change the string
    // while it is read.
    return setting.path;
}

void SetCaBundle(std::string path) {
    CaBundleSetting& setting = Setting();
    const std::lock_guard<std::mutex> lock(setting.mutex);
    setting.path = std::move(path);
}

}  // namespace curl

/*
 * Keeps the process-wide application name behind a mutex and puts it in place of each "%APP" in a
 * text.
 */
#include "common/ApplicationName.h"

#include <mutex>

namespace {

struct NameStore {
    std::mutex mutex;
    std::string name;
};

NameStore& GetStore() {
    // The store is allocated once and never deleted, so it outlives the destructors of other
    // statics.
    static NameStore* const store = new NameStore;
    return *store;
}

}  // namespace

void SetApplicationName(const char* name) {
    // A null name leaves the current name in place.
    if (name == nullptr) {
        return;
    }
    NameStore& store = GetStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.name = name;
}

std::string GetApplicationName() {
    NameStore& store = GetStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    return store.name;
}

std::string ExpandApplicationName(const std::string& text) {
    static constexpr char kPlaceholder[] = "%APP";
    const std::string name = GetApplicationName();
    std::string result;
    result.reserve(text.size() + name.size());
    for (std::string::size_type i = 0; i < text.size();) {
        // Near the end fewer than four bytes remain and compare does not match, so a trailing
        // "%AP" is copied unchanged.
        if (text.compare(i, 4, kPlaceholder) == 0) {
            result += name;
            i += 4;
        } else {
            result += text[i++];
        }
    }
    return result;
}

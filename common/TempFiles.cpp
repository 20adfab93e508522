/*
 * Finds and caches the directory for temporary files, normalizes paths and makes unique file
 * names. GetTempDirectory tries TMP, TEMP and TMPDIR in that order, then /tmp, and caches the
 * answer with a trailing "/" under a mutex; SetTempDirectory overrides or clears that cache.
 * ToLongPathName collapses slashes and requires each component to exist. MakeUniqueFileName glues
 * prefix, random digits and extension onto a directory until the result names no existing file.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "common/Files.h"
#include "common/Trace.h"
#include "platform/LastError.h"

namespace {

constexpr std::uint32_t kPathBufferSize = 260;

struct TempDirectoryCache {
    std::mutex mutex;
    std::string directory;
};

TempDirectoryCache& GetCache() {
    // Allocated once and never deleted, so calls made while other statics are being destroyed
    // still find it.
    static TempDirectoryCache* const cache = new TempDirectoryCache;
    return *cache;
}

std::string WithTrailingSeparator(std::string path) {
    // An empty path becomes "/".
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

std::string ToLongPathOrSame(const std::string& path) {
    char buffer[kPathBufferSize] = {};
    const std::uint32_t length = ToLongPathName(path.c_str(), buffer, sizeof buffer);
    // 0 means failure and a result of sizeof buffer or more is the size needed, so either way the
    // untranslated path is returned.
    if (length == 0 || length >= sizeof buffer) {
        ASSERT_FAILED("Unable to translate to a long path name!");
        return path;
    }
    return buffer;
}

}  // namespace

std::string GetTempDirectory() {
    TempDirectoryCache& cache = GetCache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    // The cached directory is checked on every call; if it has been deleted, the lookup runs
    // again.
    if (!cache.directory.empty() && DirectoryExists(cache.directory.c_str())) {
        return cache.directory;
    }
    std::string directory;
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && DirectoryExists(value)) {
            directory = value;
            break;
        }
    }
    if (directory.empty()) {
        if (!DirectoryExists("/tmp")) {
            ASSERT_FAILED("Unable to get the TEMP directory!");
            // An empty result means no usable directory; MakeUniqueFileName would then build names
            // relative to the working directory.
            return {};
        }
        directory = "/tmp";
    }
    // The long form of a directory never ends in "/" unless it is the root.
    cache.directory = WithTrailingSeparator(ToLongPathOrSame(directory));
    return cache.directory;
}

void SetTempDirectory(const std::string& directory) {
    ASSERT(directory.empty() || DirectoryExists(directory.c_str()));
    // An empty directory clears the cache, so the next GetTempDirectory call looks it up again.
    TempDirectoryCache& cache = GetCache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    // Names are glued onto the directory, so it keeps its trailing "/".
    cache.directory = directory.empty() ? directory : WithTrailingSeparator(directory);
}

std::uint32_t ToLongPathName(const char* path, char* buffer, std::uint32_t size) {
    if (path == nullptr || buffer == nullptr) {
        Windows::SetLastError(Windows::ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Collapse runs of "/" and drop a trailing one (but keep a root "/").
    std::string result;
    // Example: "//tmp///x/" becomes "/tmp/x".
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' && !result.empty() && result.back() == '/') {
            continue;
        }
        result += *p;
    }
    if (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    // Each component must exist.
    for (std::size_t end = result.find('/', 1);; end = result.find('/', end + 1)) {
        // Each prefix up to a "/" is checked, so "/tmp/x" checks "/tmp", then "/tmp/x"; lstat lets
        // a dangling symbolic link count as present.
        const std::string prefix = result.substr(0, end);
        struct stat status {};
        if (!prefix.empty() && prefix != "/" && ::lstat(prefix.c_str(), &status) != 0) {
            Windows::SetLastErrorFromErrno();
            return 0;
        }
        if (end == std::string::npos) {
            break;
        }
    }
    const auto length = static_cast<std::uint32_t>(result.size());
    // Too small a buffer gets back the size needed including the terminator, and nothing is
    // copied.
    if (length + 1 > size) {
        return length + 1;
    }
    std::memcpy(buffer, result.c_str(), length + 1);
    return length;
}

std::string MakeUniqueFileName(const std::string& prefix, const std::string& directory,
                               const std::string& extension) {
    const std::string base =
        directory.empty() ? GetTempDirectory() : WithTrailingSeparator(ToLongPathOrSame(directory));
    // Seeded per thread from the system so that two processes do not walk the same names.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 9);
    for (int attempt = 0;; ++attempt) {
        std::string candidate = base + prefix;
        // Names grow longer as they collide: attempt 0 uses 5 digits, attempts 1 to 12 use 6, and
        // 13 to 24 use 7.
        const int digits = 5 + (attempt + 11) / 12;
        for (int i = 0; i < digits; ++i) {
            candidate += static_cast<char>('0' + digit(generator));
        }
        candidate += extension;
        // The loop has no limit; it ends only when a name is free.
        if (!FileExists(candidate.c_str())) {
            return candidate;
        }
    }
}

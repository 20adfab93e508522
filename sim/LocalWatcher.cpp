/*
 * Turns inotify events from a local folder tree into a list of changed paths relative to the root.
 * The constructor opens a non-blocking descriptor and walks the tree, adding one watch per folder
 * and mapping each watch descriptor to its relative path. drain then reads every waiting event and
 * resolves it through that map. It drops entries with the skipped name or a staging name, and
 * watches each folder that appears, listing that folder's contents into the same result. Watches
 * the kernel drops leave the map as their IN_IGNORED events arrive.
 */
#include "sim/LocalWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "sim/StagedFiles.h"

namespace fs = std::filesystem;

namespace Sim {

namespace {

// A file counts once it is written and closed or renamed into place, not when it is created
// empty; a folder counts when it appears.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                  IN_DELETE | IN_ATTRIB | IN_DONT_FOLLOW | IN_ONLYDIR;

// At the root the name stands alone: ("", "a") gives "a", while ("a", "b") gives "a/b".
std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

LocalWatcher::LocalWatcher(std::string root, std::string skippedName)
    : _root(std::move(root)),
      _skippedName(std::move(skippedName)),
      _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // With no descriptor nothing is watched, and drain returns an empty list on every call.
    if (_fd >= 0) {
        watchTree("", nullptr);
    }
}

LocalWatcher::~LocalWatcher() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

void LocalWatcher::watchTree(const std::string& relative, std::vector<std::string>* found) {
    const std::string path = relative.empty() ? _root : _root + "/" + relative;
    const int wd = ::inotify_add_watch(_fd, path.c_str(), kEvents);
    // IN_ONLYDIR makes this fail for anything that is no longer a folder; such a path is neither
    // mapped nor listed.
    if (wd < 0) {
        return;
    }
    _folders[wd] = relative;
    // Watched first, listed second: an entry made in between is reported either way.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error)) {
        const std::string name = entry.path().filename().string();
        if (name == _skippedName || IsStagingName(name) || entry.is_symlink(error)) {
            continue;
        }
        const std::string child = Join(relative, name);
        if (found != nullptr) {
            found->push_back(child);
        }
        if (entry.is_directory(error)) {
            watchTree(child, found);
        }
    }
}

std::vector<std::string> LocalWatcher::drain() {
    std::vector<std::string> paths;
    if (_fd < 0) {
        return paths;
    }
    alignas(inotify_event) std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t length = ::read(_fd, buffer.data(), buffer.size());
        // The descriptor is non-blocking, so once the queue is empty read fails instead of
        // waiting, and the loop ends.
        if (length <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event{};
            // Records vary in length: a fixed header, then event.len bytes of NUL-padded name. The
            // header is copied out rather than read in place.
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* name = buffer.data() + offset + sizeof(inotify_event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if ((event.mask & IN_IGNORED) != 0) {
                _folders.erase(event.wd);
                continue;
            }
            const auto folder = _folders.find(event.wd);
            // An event without a name concerns the watched folder itself, not an entry in it, so
            // it names no path.
            if (folder == _folders.end() || event.len == 0) {
                continue;
            }
            const std::string entry = name;
            if (entry == _skippedName || IsStagingName(entry)) {
                continue;
            }
            const bool isFolder = (event.mask & IN_ISDIR) != 0;
            if ((event.mask & IN_CREATE) != 0 && !isFolder) {
                continue;  // reported when it is closed
            }
            const std::string child = Join(folder->second, entry);
            paths.push_back(child);
            if (isFolder && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                watchTree(child, &paths);
            }
        }
    }
    return paths;
}

}  // namespace Sim

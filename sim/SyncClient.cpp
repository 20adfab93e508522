#include "sim/SyncClient.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "sim/StagedFiles.h"

namespace fs = std::filesystem;

namespace Sim {

namespace {

bool SameContents(const std::string& first, const std::string& second) {
    return ReadWhole(first) == ReadWhole(second);
}

}  // namespace

SyncClient::SyncClient(CloudStore& store, std::string localRoot, const SimOptions& options)
    : _store(store),
      _localRoot(std::move(localRoot)),
      _paused(options.clientPaused),
      _delayMs(options.clientDelayMs),
      _direction(options.direction),
      _propagateDeletions(options.propagateDeletions) {
    fs::create_directories(_localRoot);
}

SyncClient::~SyncClient() {
    stop();
}

void SyncClient::start() {
    _thread = std::thread([this] { loop(); });
}

void SyncClient::stop() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void SyncClient::setPaused(bool paused) {
    _paused = paused;
}

void SyncClient::setDelay(int milliseconds) {
    _delayMs = milliseconds;
    _wake.notify_all();
}

void SyncClient::setDirection(SyncDirection direction) {
    _direction = direction;
}

void SyncClient::setPropagateDeletions(bool propagate) {
    _propagateDeletions = propagate;
}

void SyncClient::loop() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        _wake.wait_for(lock, std::chrono::milliseconds(_delayMs.load()));
        if (_stopping) {
            break;
        }
        if (!_paused) {
            lock.unlock();
            syncOnce();
            lock.lock();
        }
    }
}

SyncClient::Tree SyncClient::Scan(const std::string& root) {
    Tree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsStagingName(name)) {
            continue;
        }
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0) {
            continue;
        }
        Item item;
        item.isDirectory = S_ISDIR(status.st_mode);
        item.size = item.isDirectory ? 0 : static_cast<std::int64_t>(status.st_size);
        item.mtimeNs =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        tree[fs::relative(it->path(), root).string()] = item;
    }
    return tree;
}

bool SyncClient::copy(const std::string& from, const std::string& to, bool isDirectory) {
    std::error_code error;
    if (isDirectory) {
        fs::create_directories(to, error);
        return !error;
    }
    std::string bytes;
    if (!ReadWhole(from, bytes)) {
        return false;
    }
    fs::create_directories(fs::path(to).parent_path(), error);
    return WriteAtomically(to, bytes);
}

void SyncClient::remove(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

bool SyncClient::hasUnsyncedBelow(const Tree& tree, const std::string& folder,
                                  bool localSide) const {
    const std::string prefix = folder + "/";
    for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.rfind(prefix, 0) == 0;
         ++it) {
        const auto synced = _base.find(it->first);
        if (synced == _base.end() ||
            !(it->second == (localSide ? synced->second.local : synced->second.cloud))) {
            return true;
        }
    }
    return false;
}

void SyncClient::syncOnce() {
    const std::lock_guard<std::mutex> pass(_passMutex);
    const std::lock_guard<std::mutex> storeLock(_store.mutex());
    const std::string cloudRoot = _store.cloudRoot();
    const Tree local = Scan(_localRoot);
    const Tree cloud = Scan(cloudRoot);
    const SyncDirection direction = _direction;
    const bool up = direction != SyncDirection::DownOnly;
    const bool down = direction != SyncDirection::UpOnly;
    const bool deletions = _propagateDeletions;

    std::set<std::string> paths;
    for (const auto* tree : {&local, &cloud}) {
        for (const auto& entry : *tree) {
            paths.insert(entry.first);
        }
    }
    for (const auto& entry : _base) {
        paths.insert(entry.first);
    }
    // Parents sort before their children.
    for (const std::string& path : paths) {
        const auto l = local.find(path);
        const auto c = cloud.find(path);
        const auto b = _base.find(path);
        const bool inLocal = l != local.end() && fs::exists(_localRoot + "/" + path);
        const bool inCloud = c != cloud.end() && fs::exists(cloudRoot + "/" + path);
        const bool inBase = b != _base.end();
        const std::string localPath = _localRoot + "/" + path;
        const std::string cloudPath = cloudRoot + "/" + path;
        auto record = [&] {
            struct stat ls {};
            struct stat cs {};
            if (::lstat(localPath.c_str(), &ls) != 0 || ::lstat(cloudPath.c_str(), &cs) != 0) {
                return;
            }
            auto item = [](const struct stat& s) {
                Item i;
                i.isDirectory = S_ISDIR(s.st_mode);
                i.size = i.isDirectory ? 0 : static_cast<std::int64_t>(s.st_size);
                i.mtimeNs =
                    static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
                return i;
            };
            _base[path] = {item(ls), item(cs)};
        };

        if (inLocal && inCloud) {
            const Item& li = l->second;
            const Item& ci = c->second;
            const bool localChanged = !inBase || !(li == b->second.local);
            const bool cloudChanged = !inBase || !(ci == b->second.cloud);
            const bool bothFolders = li.isDirectory && ci.isDirectory;
            // Two folders, or the same new file on both sides: nothing to carry.
            const bool alreadyEqual =
                bothFolders || (!inBase && !li.isDirectory && !ci.isDirectory &&
                                li.size == ci.size && SameContents(localPath, cloudPath));
            if (alreadyEqual) {
                record();
            } else if (localChanged && !cloudChanged) {
                if (up) {
                    if (ci.isDirectory != li.isDirectory) {
                        remove(cloudPath);
                    }
                    if (copy(localPath, cloudPath, li.isDirectory)) {
                        record();
                    }
                }
            } else if (cloudChanged) {
                // Changed in the cloud, or on both sides: the cloud's version wins.
                if (down) {
                    if (ci.isDirectory != li.isDirectory) {
                        remove(localPath);
                    }
                    if (copy(cloudPath, localPath, ci.isDirectory)) {
                        record();
                    }
                }
            }
        } else if (inLocal) {
            // A folder deleted in the cloud that holds something never synced stays, and
            // goes back up with it: a remote deletion never takes an unsynced file.
            const bool localChanged =
                inBase && (!(l->second == b->second.local) ||
                           (l->second.isDirectory && hasUnsyncedBelow(local, path, true)));
            if (inBase && !localChanged) {
                // Deleted in the cloud.
                if (down && deletions) {
                    remove(localPath);
                    _base.erase(path);
                }
            } else if (up && copy(localPath, cloudPath, l->second.isDirectory)) {
                record();
            }
        } else if (inCloud) {
            const bool cloudChanged =
                inBase && (!(c->second == b->second.cloud) ||
                           (c->second.isDirectory && hasUnsyncedBelow(cloud, path, false)));
            if (inBase && !cloudChanged) {
                // Deleted locally.
                if (up && deletions) {
                    remove(cloudPath);
                    _base.erase(path);
                }
            } else if (down && copy(cloudPath, localPath, c->second.isDirectory)) {
                record();
            }
        } else {
            _base.erase(path);
        }
    }
}

}  // namespace Sim

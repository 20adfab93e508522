/*
 * Plays a desktop client that keeps a local folder and the cloud folder alike. A background thread
 * sleeps until one of two things happens: the eventfd is written (by the store's journal listener,
 * setPaused or stop), or the local watcher's descriptor becomes readable. It turns each reported
 * path into a pending entry due after the delay plus jitter, and runs a pass when an entry is due
 * or every 500 ms. A pass scans both trees and settles each path three ways against _base, the
 * last synced stat of both sides, by copying, deleting or only recording. _pending and _base are
 * guarded by _passMutex; start must come before the thread runs, and stop joins it.
 */
#include "sim/SyncClient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <vector>

#include "sim/StagedFiles.h"

namespace fs = std::filesystem;

namespace Sim {

namespace {

// How often both trees are compared in full, for changes that no watcher reported.
constexpr std::chrono::milliseconds kCheckInterval{500};

// An unreadable file reads as empty, so two unreadable files compare equal.
bool SameContents(const std::string& first, const std::string& second) {
    return ReadWhole(first) == ReadWhole(second);
}

}  // namespace

// Closes only a descriptor that was opened; a failed eventfd call leaves -1.
SyncClient::Descriptor::~Descriptor() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// The eventfd starts at zero and is non-blocking, so the loop's read of it returns at once when
// nothing was written.
SyncClient::SyncClient(CloudStore& store, std::string localRoot, const SimOptions& options)
    : _store(store),
      _localRoot(std::move(localRoot)),
      _random(std::random_device{}()),
      _log(options.clientLogFile),
      _wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      _paused(options.clientPaused),
      _delayMs(options.clientDelayMs),
      _jitterMs(options.clientJitterMs),
      _direction(options.direction),
      _propagateDeletions(options.propagateDeletions) {
    // Downloads are staged in this folder, and Scan skips it by name.
    fs::create_directories(_localRoot + "/" + kCacheName);
}

SyncClient::~SyncClient() {
    stop();
}

// The journal position is taken before the listener and thread start, so only later cloud changes
// arrive as notices; anything already there is found by the first full check, which runs at once
// because nextCheck starts at the current time.
void SyncClient::start() {
    _watcher = std::make_unique<LocalWatcher>(_localRoot, kCacheName);
    _journalSeq = _store.journal().latest();
    _store.journal().setListener([this] { wake(); });
    _thread = std::thread([this] { loop(); });
}

// Called again by the destructor: the second call finds the thread not joinable and only writes
// the eventfd. The listener is cleared only after the join, and never when start was not called.
void SyncClient::stop() {
    _stopping = true;
    wake();
    if (_thread.joinable()) {
        _thread.join();
        _store.journal().setListener(nullptr);
    }
}

void SyncClient::wake() const {
    const std::uint64_t one = 1;
    // A full counter already wakes the loop: a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(_wakeFd.fd, &one, sizeof one);
}

// Wakes the loop because a paused loop polls without a timeout and would otherwise miss the
// resume.
void SyncClient::setPaused(bool paused) {
    _paused = paused;
    wake();
}

// Affects only paths noticed afterwards: due times already pending keep their old delay.
void SyncClient::setDelay(int milliseconds) {
    _delayMs = milliseconds;
}

void SyncClient::setJitter(int milliseconds) {
    _jitterMs = milliseconds;
}

void SyncClient::setDirection(SyncDirection direction) {
    _direction = direction;
}

void SyncClient::setPropagateDeletions(bool propagate) {
    _propagateDeletions = propagate;
}

void SyncClient::loop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextCheck = Clock::now();
    // Each round waits until the earliest due time or the next full check, whichever comes first,
    // or until a descriptor fires. It then queues what was reported, and runs a pass if something
    // is due or the interval has passed.
    while (!_stopping) {
        Clock::time_point until = nextCheck;
        if (!_paused) {
            const std::lock_guard<std::mutex> pass(_passMutex);
            until = std::min(until, nextDue());
        }
        // A time already past gives a zero wait, so ppoll returns at once. The wait is split for
        // timespec; for example, 1.25 s gives {1, 250000000}.
        const auto wait = std::max(Clock::duration::zero(), until - Clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
        std::array<pollfd, 2> fds{{{_wakeFd.fd, POLLIN, 0}, {_watcher->fd(), POLLIN, 0}}};
        // Paused, it sleeps until it is resumed or stopped.
        ::ppoll(fds.data(), fds.size(), _paused ? nullptr : &timeout, nullptr);
        if (_stopping) {
            break;
        }
        const Moment seen = Moment::Now();
        std::uint64_t count = 0;
        // Read only to reset the counter; its value is unused.
        [[maybe_unused]] const ssize_t read = ::read(_wakeFd.fd, &count, sizeof count);
        std::vector<std::string> paths = _watcher->drain();
        // The cloud's changes are named relative to the app folder, the trees relative to
        // the cloud's root.
        for (const Change& change : _store.journal().since(_journalSeq)) {
            // The leading '/' of appFolder is dropped: "/Apps/Velmora" gives "Apps/Velmora"
            // followed by pathDisplay. Advancing _journalSeq makes each change seen once.
            paths.push_back(_store.appFolder().substr(1) + change.pathDisplay);
            _journalSeq = change.seq;
        }
        if (_paused) {
            // A paused client sees nothing; once resumed, the next check finds it all.
            continue;
        }
        bool due = false;
        {
            const std::lock_guard<std::mutex> pass(_passMutex);
            for (const std::string& path : paths) {
                notice(path, seen);
            }
            due = nextDue() <= Clock::now();
        }
        // nextCheck moves only when the interval has passed, so passes started by due entries do
        // not postpone the full check.
        if (due || Clock::now() >= nextCheck) {
            if (Clock::now() >= nextCheck) {
                nextCheck = Clock::now() + kCheckInterval;
            }
            pass(false);
        }
    }
}

// Gives time_point::max() when nothing is pending, which leaves the wait bounded by nextCheck
// alone. Callers hold _passMutex.
std::chrono::steady_clock::time_point SyncClient::nextDue() const {
    auto due = std::chrono::steady_clock::time_point::max();
    for (const auto& entry : _pending) {
        due = std::min(due, entry.second.due);
    }
    return due;
}

// Walks up through parent folders, so a notice pending on a folder covers everything below it. For
// example, "a/b/c" tries "a/b/c", then "a/b", then "a", then returns nullptr.
const SyncClient::Pending* SyncClient::pendingFor(const std::string& path) const {
    for (std::string at = path;;) {
        const auto found = _pending.find(at);
        if (found != _pending.end()) {
            return &found->second;
        }
        const auto slash = at.rfind('/');
        if (slash == std::string::npos) {
            return nullptr;
        }
        at.resize(slash);
    }
}

// A path already pending keeps its first due time. A path that matches its synced state on both
// sides, or that is absent from both and never synced, is not queued.
void SyncClient::notice(const std::string& path, const Moment& seen) {
    if (_pending.count(path) != 0) {
        return;
    }
    struct stat localStatus {};
    struct stat cloudStatus {};
    const bool inLocal = ::lstat((_localRoot + "/" + path).c_str(), &localStatus) == 0;
    const bool inCloud = ::lstat((_store.cloudRoot() + "/" + path).c_str(), &cloudStatus) == 0;
    const auto synced = _base.find(path);
    const bool unchanged =
        synced == _base.end() ? !inLocal && !inCloud
                              : inLocal && inCloud && ItemOf(localStatus) == synced->second.local &&
                                    ItemOf(cloudStatus) == synced->second.cloud;
    if (unchanged) {
        return;
    }
    // Clamping at 0 keeps the distribution's bounds ordered when the jitter is negative.
    std::uniform_int_distribution<int> jitter(0, std::max(0, _jitterMs.load()));
    const auto delay = std::chrono::milliseconds(_delayMs.load() + jitter(_random));
    // The moment on the steady clock that matches `seen`: both read CLOCK_MONOTONIC.
    const std::chrono::steady_clock::time_point seenAt{std::chrono::milliseconds(seen.monotonicMs)};
    // Due means seen plus delay, but never earlier than now. For example, delay 1000 and jitter
    // 200 with seen 50 ms ago give a due time 950 to 1150 ms from now.
    _pending[path] = {seen, std::max(seenAt + delay, std::chrono::steady_clock::now())};
}

// Maps each relative path under root to its lstat item. An iterator error ends the scan with what
// was gathered so far, and a root that cannot be opened gives an empty tree.
SyncClient::Tree SyncClient::Scan(const std::string& root) {
    Tree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsStagingName(name) || name == kCacheName) {
            // Keeps the contents of a skipped folder out of the tree too.
            it.disable_recursion_pending();
            continue;
        }
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0) {
            continue;
        }
        tree[fs::relative(it->path(), root).string()] = ItemOf(status);
    }
    return tree;
}

// Folders are only created. An upload is written in place through WriteAtomically, while a
// download is first written in the cache folder and then renamed into the local tree.
bool SyncClient::copy(const std::string& from, const std::string& to, bool isDirectory, bool down) {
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
    if (!down) {
        return WriteAtomically(to, bytes);
    }
    // Written whole outside the watched tree, then renamed into place.
    const std::string cache = _localRoot + "/" + kCacheName;
    fs::create_directories(cache, error);
    const std::string staged = cache + "/" + StagingName();
    if (!WriteAtomically(staged, bytes)) {
        return false;
    }
    fs::rename(staged, to, error);
    if (error) {
        fs::remove(staged, error);
        return false;
    }
    return true;
}

// Errors are ignored: whatever is left is still on disk for the next scan.
void SyncClient::remove(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// True when any entry under folder on this side is missing from _base or differs from its synced
// item. The tree is sorted, so lower_bound("a/") lands on the first descendant, and "a-x" (since
// '-' sorts before '/') is skipped.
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

// Folder sizes are zeroed so only their mtime counts. The mtime is in nanoseconds: 12 s and 5 ns
// give 12000000005.
SyncClient::Item SyncClient::ItemOf(const struct stat& status) {
    Item item;
    item.isDirectory = S_ISDIR(status.st_mode);
    item.size = item.isDirectory ? 0 : static_cast<std::int64_t>(status.st_size);
    item.mtimeNs =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return item;
}

// Applies every difference, ignoring due times, under the same lock as the loop's passes.
void SyncClient::syncOnce() {
    pass(true);
}

void SyncClient::pass(bool applyAll) {
    // The store's mutex keeps the cloud tree still during the scan and the changes.
    const std::lock_guard<std::mutex> pass(_passMutex);
    const std::lock_guard<std::mutex> storeLock(_store.mutex());
    PassState state;
    state.cloudRoot = _store.cloudRoot();
    state.local = Scan(_localRoot);
    state.cloud = Scan(state.cloudRoot);
    // Read once, so one pass cannot mix rules if setDirection runs concurrently.
    const SyncDirection direction = _direction;
    state.up = direction != SyncDirection::DownOnly;
    state.down = direction != SyncDirection::UpOnly;
    state.deletions = _propagateDeletions;
    state.applyAll = applyAll;
    state.now = Moment::Now();
    state.steadyNow = std::chrono::steady_clock::now();

    std::set<std::string> paths;
    for (const Tree* tree : {&state.local, &state.cloud}) {
        for (const auto& entry : *tree) {
            paths.insert(entry.first);
        }
    }
    // Paths from _base are included so that one gone from both sides still reaches reconcile and
    // is forgotten.
    for (const auto& entry : _base) {
        paths.insert(entry.first);
    }
    // Parents sort before their children.
    for (const std::string& path : paths) {
        reconcile(state, path);
    }
    // What was due has been applied (or no longer differs); what failed is found again by
    // the next check.
    for (auto it = _pending.begin(); it != _pending.end();) {
        it = applyAll || it->second.due <= state.steadyNow ? _pending.erase(it) : std::next(it);
    }
}

// Acts in applyAll mode or when a due notice covers the path, setting state.seen for the log. A
// difference with no notice is queued here, so changes that no watcher reported still wait their
// delay.
bool SyncClient::ready(PassState& state, const std::string& path) {
    const Pending* pending = pendingFor(path);
    if (state.applyAll || (pending != nullptr && pending->due <= state.steadyNow)) {
        state.seen = pending != nullptr ? pending->seen : state.now;
        return true;
    }
    if (pending == nullptr) {
        notice(path, state.now);
    }
    return false;
}

void SyncClient::reconcile(PassState& state, const std::string& path) {
    const auto l = state.local.find(path);
    const auto c = state.cloud.find(path);
    const auto b = _base.find(path);
    // Rechecked on disk because an earlier path in this pass, such as a parent folder removed or
    // replaced, can change what the scan saw.
    const bool inLocal = l != state.local.end() && fs::exists(_localRoot + "/" + path);
    const bool inCloud = c != state.cloud.end() && fs::exists(state.cloudRoot + "/" + path);
    const Synced* base = b != _base.end() ? &b->second : nullptr;
    if (inLocal && inCloud) {
        reconcileBothSides(state, path, l->second, c->second, base);
    } else if (inLocal) {
        reconcileLocalOnly(state, path, l->second, base);
    } else if (inCloud) {
        reconcileCloudOnly(state, path, c->second, base);
    } else {
        _base.erase(path);
    }
}

void SyncClient::reconcileBothSides(PassState& state, const std::string& path, const Item& li,
                                    const Item& ci, const Synced* base) {
    const std::string localPath = _localRoot + "/" + path;
    const std::string cloudPath = state.cloudRoot + "/" + path;
    // No base means never synced, so both sides count as changed and differing contents fall to
    // the cloud's branch.
    const bool localChanged = base == nullptr || !(li == base->local);
    const bool cloudChanged = base == nullptr || !(ci == base->cloud);
    const bool bothFolders = li.isDirectory && ci.isDirectory;
    // Two folders, or the same new file on both sides: nothing to carry.
    const bool alreadyEqual =
        bothFolders || (base == nullptr && !li.isDirectory && !ci.isDirectory &&
                        li.size == ci.size && SameContents(localPath, cloudPath));
    if (alreadyEqual) {
        recordSynced(state, path);
    } else if (localChanged && !cloudChanged) {
        if (state.up && ready(state, path)) {
            // A file replaced by a folder, or the reverse, first loses the other kind on the
            // target side, since the copy cannot create one over the other.
            if (ci.isDirectory != li.isDirectory) {
                remove(cloudPath);
                _store.recordClientChange(path, ChangeKind::Deleted);
            }
            carry(state, path, true, li.isDirectory);
        }
    } else if (cloudChanged) {
        // Changed in the cloud, or on both sides: the cloud's version wins.
        if (state.down && ready(state, path)) {
            if (ci.isDirectory != li.isDirectory) {
                remove(localPath);
            }
            carry(state, path, false, ci.isDirectory);
        }
    }
}

void SyncClient::reconcileLocalOnly(PassState& state, const std::string& path, const Item& li,
                                    const Synced* base) {
    // A folder deleted in the cloud that holds something never synced stays, and goes back
    // up with it: a remote deletion never takes an unsynced file.
    const bool localChanged =
        base != nullptr &&
        (!(li == base->local) || (li.isDirectory && hasUnsyncedBelow(state.local, path, true)));
    if (base != nullptr && !localChanged) {
        // Deleted in the cloud.
        if (state.down && state.deletions && ready(state, path)) {
            remove(_localRoot + "/" + path);
            _base.erase(path);
            _log.applied(false, state.seen, Moment::Now(), path);
        }
    } else if (state.up && ready(state, path)) {
        carry(state, path, true, li.isDirectory);
    }
}

void SyncClient::reconcileCloudOnly(PassState& state, const std::string& path, const Item& ci,
                                    const Synced* base) {
    // Mirrors the local-only case: a never-synced cloud item is downloaded, and a local deletion
    // does not take a cloud folder holding unsynced items.
    const bool cloudChanged =
        base != nullptr &&
        (!(ci == base->cloud) || (ci.isDirectory && hasUnsyncedBelow(state.cloud, path, false)));
    if (base != nullptr && !cloudChanged) {
        // Deleted locally.
        if (state.up && state.deletions && ready(state, path)) {
            remove(state.cloudRoot + "/" + path);
            _store.recordClientChange(path, ChangeKind::Deleted);
            _base.erase(path);
            _log.applied(true, state.seen, Moment::Now(), path);
        }
    } else if (state.down && ready(state, path)) {
        carry(state, path, false, ci.isDirectory);
    }
}

// When the copy fails, nothing is recorded and the path still differs. Only uploads go into the
// store's journal, since downloads leave the cloud unchanged.
void SyncClient::carry(const PassState& state, const std::string& path, bool toCloud,
                       bool isDirectory) {
    const std::string localPath = _localRoot + "/" + path;
    const std::string cloudPath = state.cloudRoot + "/" + path;
    if (!copy(toCloud ? localPath : cloudPath, toCloud ? cloudPath : localPath, isDirectory,
              !toCloud)) {
        return;
    }
    if (toCloud) {
        _store.recordClientChange(path, isDirectory ? ChangeKind::Folder : ChangeKind::File);
    }
    recordSynced(state, path);
    _log.applied(toCloud, state.seen, Moment::Now(), path);
}

// Takes the base from fresh stats after the copy, so the next scan's items match it. When either
// side is missing, the old base stays.
void SyncClient::recordSynced(const PassState& state, const std::string& path) {
    struct stat ls {};
    struct stat cs {};
    if (::lstat((_localRoot + "/" + path).c_str(), &ls) != 0 ||
        ::lstat((state.cloudRoot + "/" + path).c_str(), &cs) != 0) {
        return;
    }
    _base[path] = {ItemOf(ls), ItemOf(cs)};
}

}  // namespace Sim

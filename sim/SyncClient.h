// The desktop client's role: keeps a local folder and the cloud tree in sync both ways,
// judging each side against the last synced state so that a deletion is never mistaken for
// a missing new item. It sees a change at once (inotify on the local folder, the cloud's
// change journal; a check of both trees every half second finds anything they miss) and
// applies it exactly its delay later, logging when it saw and applied each change.
// Downloads are written in a hidden cache folder and renamed into place, as the real
// client does, so a file appears only complete under its name.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "sim/ClientLog.h"
#include "sim/CloudStore.h"
#include "sim/LocalWatcher.h"
#include "sim/SimOptions.h"

namespace Sim {

class SyncClient {
  public:
    SyncClient(CloudStore& store, std::string localRoot, const SimOptions& options);
    ~SyncClient();
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    void start();
    void stop();
    void setPaused(bool paused);
    void setDelay(int milliseconds);
    void setJitter(int milliseconds);
    void setDirection(SyncDirection direction);
    void setPropagateDeletions(bool propagate);
    // Runs one pass now that applies every change, due or not (also while paused).
    void syncOnce();

    // The hidden folder in the local root where downloads are written before they are
    // renamed into place.
    static constexpr const char* kCacheName = ".dropbox.cache";

  private:
    struct Item {
        bool isDirectory = false;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Item& other) const {
            return isDirectory == other.isDirectory &&
                   (isDirectory || (size == other.size && mtimeNs == other.mtimeNs));
        }
    };
    struct Synced {
        Item local;
        Item cloud;
    };
    using Tree = std::map<std::string, Item>;
    // A change seen and not yet applied.
    struct Pending {
        Moment seen;
        std::chrono::steady_clock::time_point due;
    };
    // Closes a descriptor it owns.
    struct Descriptor {
        int fd = -1;
        Descriptor() = default;
        explicit Descriptor(int value) : fd(value) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
    };

    // What one pass sees and may do.
    struct PassState {
        Tree local;
        Tree cloud;
        std::string cloudRoot;
        bool up = true;
        bool down = true;
        bool deletions = true;
        bool applyAll = false;
        Moment now;
        std::chrono::steady_clock::time_point steadyNow;
        Moment seen;  // when the change being applied was seen
    };

    void loop();
    void wake() const;
    // With applyAll false, applies only the changes that are due, and notes the moment of
    // any change found that nobody reported.
    void pass(bool applyAll);
    // Whether the change at `path` may be applied now; sets state.seen to when it was seen.
    // A change that nobody reported is noted now and waits its delay like any other.
    bool ready(PassState& state, const std::string& path);
    // Brings one path's two sides together; base: how they were last synced, null when never.
    void reconcile(PassState& state, const std::string& path);
    void reconcileBothSides(PassState& state, const std::string& path, const Item& li,
                            const Item& ci, const Synced* base);
    void reconcileLocalOnly(PassState& state, const std::string& path, const Item& li,
                            const Synced* base);
    void reconcileCloudOnly(PassState& state, const std::string& path, const Item& ci,
                            const Synced* base);
    // Copies the item up (toCloud) or down, then notes it as synced and logs it.
    void carry(const PassState& state, const std::string& path, bool toCloud, bool isDirectory);
    // Notes both sides of `path` as they are now as its synced state.
    void recordSynced(const PassState& state, const std::string& path);
    // Notes that `path` (relative to both roots) may have changed, unless it is pending
    // already or both sides still match the synced state. Call with _passMutex held.
    void notice(const std::string& path, const Moment& seen);
    // The entry pending for `path` or, failing that, for the nearest folder above it.
    const Pending* pendingFor(const std::string& path) const;
    std::chrono::steady_clock::time_point nextDue() const;
    static Tree Scan(const std::string& root);
    static Item ItemOf(const struct stat& status);
    // Whether anything below `folder` in one side's tree is new or changed since it was last
    // synced.
    bool hasUnsyncedBelow(const Tree& tree, const std::string& folder, bool localSide) const;
    // Copies one item; a download goes through the cache folder.
    bool copy(const std::string& from, const std::string& to, bool isDirectory, bool down);
    void remove(const std::string& path);

    CloudStore& _store;
    std::string _localRoot;
    std::map<std::string, Synced> _base;      // by relative path; guarded by _passMutex
    std::map<std::string, Pending> _pending;  // guarded by _passMutex
    std::mt19937 _random;                     // guarded by _passMutex
    std::mutex _passMutex;
    ClientLog _log;

    Descriptor _wakeFd;  // an eventfd: the journal, stop() and resuming wake the loop
    std::unique_ptr<LocalWatcher> _watcher;
    std::uint64_t _journalSeq = 0;  // the cloud changes seen so far; the loop thread's
    std::atomic<bool> _stopping = false;
    std::atomic<bool> _paused;
    std::atomic<int> _delayMs;
    std::atomic<int> _jitterMs;
    std::atomic<SyncDirection> _direction;
    std::atomic<bool> _propagateDeletions;
    std::thread _thread;
};

}  // namespace Sim

// The desktop client's role: keeps a local folder and the cloud tree in sync both ways,
// one pass every delay, judging each side against the last synced state so that a deletion
// is never mistaken for a missing new item.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "sim/CloudStore.h"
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
    void setDirection(SyncDirection direction);
    void setPropagateDeletions(bool propagate);
    // Runs one pass now (also while paused).
    void syncOnce();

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

    void loop();
    static Tree Scan(const std::string& root);
    // Whether anything below `folder` in one side's tree is new or changed since it was last
    // synced.
    bool hasUnsyncedBelow(const Tree& tree, const std::string& folder, bool localSide) const;
    bool copy(const std::string& from, const std::string& to, bool isDirectory);
    void remove(const std::string& path);

    CloudStore& _store;
    std::string _localRoot;
    std::map<std::string, Synced> _base;  // by relative path; guarded by _passMutex
    std::mutex _passMutex;

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::atomic<bool> _paused;
    std::atomic<int> _delayMs;
    std::atomic<SyncDirection> _direction;
    std::atomic<bool> _propagateDeletions;
    std::thread _thread;
};

}  // namespace Sim

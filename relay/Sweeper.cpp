/*
 * Runs one sweep of the store and a prune of the rate limiter every interval on its own thread
 * until the object is destroyed. The destructor sets the stop flag under the mutex and notifies,
 * so a wait in progress ends at once instead of after a full interval.
 */
#include "relay/Sweeper.h"

#include <exception>
#include <string>

namespace Relay {

Sweeper::Sweeper(PendingStore& store, RateLimiter& limiter, RelayLog& log,
                 std::chrono::seconds interval)
    : _store(store), _limiter(limiter), _log(log), _interval(interval), _thread([this] {
          run();
      }) {}

Sweeper::~Sweeper() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

void Sweeper::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_wake.wait_for(lock, _interval, [this] { return _stopping; })) {
        // The lock is dropped while sweeping so the destructor can set the stop flag meanwhile; a
        // sweep that throws is only logged, and pruning still runs.
        lock.unlock();
        try {
            const std::size_t swept = _store.sweep(NowMillis());
            if (swept > 0) {
                _log.line("swept " + std::to_string(swept) + " expired entries");
            }
        } catch (const std::exception& e) {
            _log.line(std::string("sweeping failed: ") + e.what());
        }
        _limiter.prune();
        lock.lock();
    }
}

}  // namespace Relay

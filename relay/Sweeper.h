// A thread that drops expired entries from the store and idle clients from the rate limit
// at a fixed interval, so both stay bounded without any request paying for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "relay/PendingStore.h"
#include "relay/RateLimiter.h"
#include "relay/RelayLog.h"

namespace Relay {

class Sweeper {
  public:
    Sweeper(PendingStore& store, RateLimiter& limiter, RelayLog& log,
            std::chrono::seconds interval);
    ~Sweeper();
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

  private:
    void run();

    PendingStore& _store;
    RateLimiter& _limiter;
    RelayLog& _log;
    std::chrono::seconds _interval;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _thread;  // last: starts once everything it uses is in place
};

}  // namespace Relay

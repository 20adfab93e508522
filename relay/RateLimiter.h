// Lookups per client address: a token bucket per address, with a cap on how many addresses
// are tracked so a flood from many addresses cannot grow memory without bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Relay {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    // rate: requests per second (0: unlimited); burst: requests allowed at once.
    RateLimiter(int rate, int burst, std::size_t maxClients);

    // True when the client may make a request now (and counts it).
    bool allow(const std::string& client, Clock::time_point now = Clock::now());
    // Forgets clients whose bucket has filled up again; returns how many remain.
    std::size_t prune(Clock::time_point now = Clock::now());

  private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };
    double refill(Bucket& bucket, Clock::time_point now) const;
    void pruneLocked(Clock::time_point now);

    double _rate;
    double _burst;
    std::size_t _maxClients;
    std::mutex _mutex;
    std::unordered_map<std::string, Bucket> _buckets;
};

}  // namespace Relay

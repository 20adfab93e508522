/*
 * Keeps one token bucket per client under a single mutex: allow refills the client's bucket by
 * elapsed seconds times rate, capped at burst, and spends one token per request. A bucket that has
 * filled back to burst behaves like a fresh one, so pruning drops it without changing any later
 * answer.
 */
#include "relay/RateLimiter.h"

#include <algorithm>
#include <iterator>

namespace Relay {

RateLimiter::RateLimiter(int rate, int burst, std::size_t maxClients)
    : _rate(rate), _burst(std::max(1, burst)), _maxClients(maxClients) {}

double RateLimiter::refill(Bucket& bucket, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
    if (seconds > 0) {
        // Example: rate 2, 0.3 tokens left, 0.5 s later gives 1.3, enough for one request.
        bucket.tokens = std::min(_burst, bucket.tokens + seconds * _rate);
        bucket.updated = now;
    }
    return bucket.tokens;
}

bool RateLimiter::allow(const std::string& client, Clock::time_point now) {
    if (_rate <= 0) {
        return true;
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    auto it = _buckets.find(client);
    if (it == _buckets.end()) {
        if (_buckets.size() >= _maxClients) {
            pruneLocked(now);
            if (_buckets.size() >= _maxClients) {
                // Every tracked client is busy: a new one waits rather than growing the table.
                return false;
            }
        }
        it = _buckets.emplace(client, Bucket{_burst, now}).first;
    }
    if (refill(it->second, now) < 1.0) {
        return false;
    }
    it->second.tokens -= 1.0;
    return true;
}

std::size_t RateLimiter::prune(Clock::time_point now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    pruneLocked(now);
    return _buckets.size();
}

void RateLimiter::pruneLocked(Clock::time_point now) {
    for (auto it = _buckets.begin(); it != _buckets.end();) {
        it = refill(it->second, now) >= _burst ? _buckets.erase(it) : std::next(it);
    }
}

}  // namespace Relay

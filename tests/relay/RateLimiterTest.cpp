// The per-client lookup limit on a clock the test moves.
#include <gtest/gtest.h>

#include "relay/RateLimiter.h"

using Relay::RateLimiter;
using namespace std::chrono_literals;

namespace {

int Allowed(RateLimiter& limiter, const std::string& client, int attempts,
            RateLimiter::Clock::time_point at) {
    int allowed = 0;
    for (int i = 0; i < attempts; ++i) {
        allowed += limiter.allow(client, at) ? 1 : 0;
    }
    return allowed;
}

TEST(RateLimiterTest, ABurstThenTheRateForEachClientAlone) {
    RateLimiter limiter(2, 5, 100);
    const auto start = RateLimiter::Clock::now();
    EXPECT_EQ(Allowed(limiter, "10.0.0.1", 20, start), 5);
    // Another address has its own bucket.
    EXPECT_EQ(Allowed(limiter, "10.0.0.2", 3, start), 3);
    EXPECT_EQ(Allowed(limiter, "10.0.0.1", 20, start + 1s), 2);
    // Idle time refills up to the burst, no further.
    EXPECT_EQ(Allowed(limiter, "10.0.0.1", 20, start + 1h), 5);
}

TEST(RateLimiterTest, ZeroRateMeansNoLimit) {
    RateLimiter limiter(0, 1, 1);
    EXPECT_EQ(Allowed(limiter, "10.0.0.1", 1000, RateLimiter::Clock::now()), 1000);
}

TEST(RateLimiterTest, TheTableOfClientsStaysWithinItsCap) {
    RateLimiter limiter(1, 2, 3);
    const auto start = RateLimiter::Clock::now();
    for (const char* client : {"a", "b", "c"}) {
        EXPECT_TRUE(limiter.allow(client, start));
    }
    // Every tracked client is still refilling: a fourth one waits ...
    EXPECT_FALSE(limiter.allow("d", start));
    // ... until the others' buckets are full again and they can be forgotten.
    EXPECT_TRUE(limiter.allow("d", start + 2s));
    EXPECT_EQ(limiter.prune(start + 10s), 0u);
}

}  // namespace

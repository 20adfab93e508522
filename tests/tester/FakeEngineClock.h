// An engine clock that only moves when the engine sleeps, with a hook that runs after each
// sleep (to let the simulated client sync, or to interrupt the run at a chosen moment).
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "tester/EngineClock.h"

class FakeEngineClock final : public EngineClock {
  public:
    std::int64_t nowMilliseconds() override { return now; }
    void pumpedSleep(int totalMs, int sliceMs) override {
        sleeps.emplace_back(totalMs, sliceMs);
        now += totalMs;
        if (afterSleep) {
            afterSleep();
        }
    }

    std::int64_t steadyMicroseconds() override { return now * 1000; }
    bool pumpedWaitReadable(int, int timeoutMs) override {
        pumpedSleep(timeoutMs, timeoutMs);
        return false;
    }

    // 2027/01/15 around noon, whatever the time zone.
    std::int64_t now = 1800000000000;
    std::vector<std::pair<int, int>> sleeps;
    std::function<void()> afterSleep;
};

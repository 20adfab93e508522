#include "tester/EngineClock.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/Timer.h"
#include "platform/MessageQueue.h"

std::int64_t RealEngineClock::nowMilliseconds() {
    const Brisvane::TimeStamp now = Brisvane::TimeStamp::now();
    return now.seconds * 1000 + now.milliseconds;
}

void RealEngineClock::pumpedSleep(int totalMs, int sliceMs) {
    // Slices end at fixed points counted from the start, so the time the message pumping
    // takes comes out of the slice instead of lengthening the sleep.
    const auto start = std::chrono::steady_clock::now();
    for (int slept = 0; slept < totalMs; slept += sliceMs) {
        Windows::DrainMessageQueue(-1, true, true);
        std::this_thread::sleep_until(
            start + std::chrono::milliseconds(std::min(slept + sliceMs, totalMs)));
    }
}

std::int64_t RealEngineClock::steadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool RealEngineClock::pumpedWaitReadable(int fd, int timeoutMs) {
    // The descriptor wakes the wait at once; the slices only bound how long the thread's
    // messages wait.
    constexpr int kSliceMs = 50;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Windows::DrainMessageQueue(-1, true, true);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd readable{fd, POLLIN, 0};
        const int result =
            ::poll(&readable, 1, static_cast<int>(std::clamp<long long>(left, 0, kSliceMs)));
        if (result > 0) {
            return true;
        }
        if (left <= 0) {
            return false;
        }
    }
}

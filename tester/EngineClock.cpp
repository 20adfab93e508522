#include "tester/EngineClock.h"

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

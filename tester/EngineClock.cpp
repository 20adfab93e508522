#include "tester/EngineClock.h"

#include <chrono>
#include <thread>

#include "common/Timer.h"
#include "platform/MessageQueue.h"

std::int64_t RealEngineClock::nowMilliseconds() {
    const Brisvane::TimeStamp now = Brisvane::TimeStamp::now();
    return now.seconds * 1000 + now.milliseconds;
}

void RealEngineClock::pumpedSleep(int totalMs, int sliceMs) {
    for (int slept = 0; slept < totalMs; slept += sliceMs) {
        Windows::DrainMessageQueue(-1, true, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(sliceMs, totalMs - slept)));
    }
}

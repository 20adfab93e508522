// The engine's clock and its pumped sleep, behind a seam so tests can run the whole
// sequence on a fake clock.
#pragma once

#include <cstdint>

class EngineClock {
  public:
    virtual ~EngineClock() = default;
    // Wall-clock time in milliseconds since 1970.
    virtual std::int64_t nowMilliseconds() = 0;
    // Sleeps totalMs in slices of sliceMs, draining the thread's messages before each slice.
    virtual void pumpedSleep(int totalMs, int sliceMs) = 0;
    // A clock that only moves forward, in microseconds, for measuring durations.
    virtual std::int64_t steadyMicroseconds() = 0;
    // Waits up to timeoutMs for the descriptor to become readable, draining the thread's
    // messages meanwhile; true when it is readable.
    virtual bool pumpedWaitReadable(int fd, int timeoutMs) = 0;
};

// The real clock and sleep.
class RealEngineClock final : public EngineClock {
  public:
    std::int64_t nowMilliseconds() override;
    void pumpedSleep(int totalMs, int sliceMs) override;
    std::int64_t steadyMicroseconds() override;
    bool pumpedWaitReadable(int fd, int timeoutMs) override;
};

// Seconds between two readings of an engine clock, with millisecond resolution.
class EngineTimer {
  public:
    explicit EngineTimer(EngineClock& clock) : _clock(clock), _start(clock.nowMilliseconds()) {}
    void restart() { _start = _clock.nowMilliseconds(); }
    double elapsed() const {
        return static_cast<double>(_clock.nowMilliseconds() - _start) / 1000.0;
    }

  private:
    EngineClock& _clock;
    std::int64_t _start;
};

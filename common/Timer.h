// Wall-clock timers with millisecond stamps.
#pragma once

#include <cstdint>
#include <string>

namespace Brisvane {

// Seconds since 1970 plus milliseconds 0-999.
struct TimeStamp {
    std::int64_t seconds = 0;
    int milliseconds = 0;

    static TimeStamp now();
};

class Timer {
  public:
    explicit Timer(bool startNow = false);
    virtual ~Timer() = default;

    virtual void start();
    // Stops a running timer and returns the elapsed seconds.
    virtual double stop();
    // Seconds from the start to now while running, else to the stop.
    virtual double elapsed() const;
    virtual bool isRunning() const { return _running; }
    virtual void reset();

  private:
    TimeStamp _start;
    TimeStamp _stop;
    bool _running = false;
};

// Traces the time a scope took when it reached the threshold.
class ProfilingTimer : public Timer {
  public:
    explicit ProfilingTimer(std::string prefix, bool traceStart = false, double threshold = 0.0);
    ~ProfilingTimer() override;
    ProfilingTimer(const ProfilingTimer&) = delete;
    ProfilingTimer& operator=(const ProfilingTimer&) = delete;

  private:
    std::string _prefix;
    double _threshold;
};

// Accumulates the time of several start/stop spans.
class Stopwatch {
  public:
    void start();
    // Adds the span since start to the total and returns the total.
    double stop();
    double total() const { return _total; }
    void clear();

  private:
    Timer _timer;
    double _total = 0.0;
};

}  // namespace Brisvane

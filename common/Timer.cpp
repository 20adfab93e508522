/*
 * Reads the wall clock into second-and-millisecond stamps. Timer measures one span between start
 * and stop, ProfilingTimer traces a scope's span from its destructor, and Stopwatch adds up
 * several Timer spans.
 */
#include "common/Timer.h"

#include <ctime>

#include "common/Trace.h"

namespace Brisvane {

TimeStamp TimeStamp::now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut down to whole milliseconds, so no stamp is finer than a millisecond.
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<int>(now.tv_nsec / 1000000)};
}

Timer::Timer(bool startNow) {
    if (startNow) {
        Timer::start();  // a derived timer is not built yet
    }
}

void Timer::start() {
    _stop = {};
    _start = TimeStamp::now();
    _running = true;
}

double Timer::stop() {
    if (_running) {
        _stop = TimeStamp::now();
        _running = false;
    }
    return elapsed();
}

double Timer::elapsed() const {
    const TimeStamp end = _running ? TimeStamp::now() : _stop;
    // Seconds and milliseconds are subtracted separately, so a negative millisecond part borrows
    // by itself: 10.900 to 11.100 gives 1 + (-800)/1000 = 0.2 seconds.
    return static_cast<double>(end.seconds - _start.seconds) +
           (end.milliseconds - _start.milliseconds) / 1000.0;
}

void Timer::reset() {
    _start = {};
    _stop = {};
    _running = false;
}

ProfilingTimer::ProfilingTimer(std::string prefix, bool traceStart, double threshold)
    : Timer(true), _prefix(std::move(prefix)), _threshold(threshold) {
    if (traceStart) {
        TRACE("%sStarted.\n", _prefix.c_str());
    }
}

ProfilingTimer::~ProfilingTimer() {
    const double seconds = stop();
    if (seconds >= _threshold) {
        TRACE("%sElapsed time: %.3f seconds.\n", _prefix.c_str(), seconds);
    }
}

void Stopwatch::start() {
    _timer.start();
}

double Stopwatch::stop() {
    // Only a running span is added, so calling stop twice counts the span once.
    if (_timer.isRunning()) {
        _total += _timer.stop();
    }
    return _total;
}

void Stopwatch::clear() {
    _timer.reset();
    _total = 0.0;
}

}  // namespace Brisvane

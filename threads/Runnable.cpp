/*
 * Setting a code fires State::changed, then that code's own signal. The Runnable constructor
 * routes changed into onStateChanged, which re-emits stateChanged and then started or stopped.
 */
#include "threads/Runnable.h"

void Runnable::State::set(int code) {
    // The exchange makes a repeated code a no-op with no signals. A code outside the enum still
    // emits changed but no per-state signal.
    if (_code.exchange(code) == code) {
        return;
    }
    changed.emit(*this);
    switch (code) {
        case Idle:
            idle.emit(*this);
            break;
        case StartRequested:
            startRequested.emit(*this);
            break;
        case Running:
            running.emit(*this);
            break;
        case StopRequested:
            stopRequested.emit(*this);
            break;
        case Stopping:
            stopping.emit(*this);
            break;
        default:
            break;
    }
}

const char* Runnable::State::name() const {
    switch (value()) {
        case StartRequested:
            return "StartRequested";
        case Running:
            return "Running";
        case StopRequested:
            return "StopRequested";
        case Stopping:
            return "Stopping";
        case Idle:
            return "Idle";
        default:
            return "Invalid";
    }
}

Runnable::Runnable() {
    _state.changed.connect([this](State&) { onStateChanged(); });
}

void Runnable::onStateChanged() {
    stateChanged.emit(*this);
    // Only Running and Idle have their own Runnable signals; the other three codes emit
    // stateChanged alone.
    if (isRunning()) {
        started.emit(*this);
    } else if (isIdle()) {
        stopped.emit(*this);
    }
}

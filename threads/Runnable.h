// The state machine of a piece of work that runs on its own thread, with change signals.
#pragma once

#include <sigc++/signal.h>
#include <sigc++/trackable.h>

#include <atomic>
#include <string>

// Each state query compares against one atomic code. Subclasses supply start, requestStop and
// runInternal.
class Runnable : public sigc::trackable {
  public:
    // Keeps the current code atomically, with one signal per code. Assignment from an int or from
    // another State goes through set, so every real change emits.
    class State {
      public:
        enum Code { StartRequested = 1, Running = 2, StopRequested = 3, Stopping = 4, Idle = 5 };

        State() = default;
        virtual ~State() = default;
        State(const State&) = delete;

        // Stores a new code and emits changed, then the new state's own signal.
        virtual void set(int code);
        virtual State& operator=(int code) {
            set(code);
            return *this;
        }
        // Copies only the other's code. This object's own signal connections stay, and an equal
        // code emits nothing.
        virtual State& operator=(const State& other) {
            set(other.value());
            return *this;
        }
        virtual bool operator==(int code) const { return value() == code; }
        virtual bool operator==(const State& other) const { return value() == other.value(); }
        virtual bool operator!=(int code) const { return !(*this == code); }
        virtual const char* name() const;
        virtual int value() const { return _code.load(); }
        // Both hooks do nothing here. Runnable::beforeRun and Runnable::customHook forward to
        // them.
        virtual void beforeRunHook() {}
        virtual void customHook(int) {}

        sigc::signal<void(State&)> changed;
        sigc::signal<void(State&)> idle;
        sigc::signal<void(State&)> startRequested;
        sigc::signal<void(State&)> running;
        sigc::signal<void(State&)> stopRequested;
        sigc::signal<void(State&)> stopping;

      private:
        // Starts at Idle, so a new object reports isIdle and the name "Idle" before any set.
        std::atomic<int> _code{Idle};
    };

    Runnable();
    virtual ~Runnable() = default;
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;

    virtual void runInternal() = 0;
    virtual void onStateChanged();
    // Returns the live State, so `state() = code` runs set and fires the signals.
    virtual State& state() { return _state; }
    virtual const State& state() const { return _state; }
    virtual bool isIdle() const { return _state == State::Idle; }
    virtual bool isStartRequested() const { return _state == State::StartRequested; }
    virtual bool isRunning() const { return _state == State::Running; }
    virtual bool isStopRequested() const { return _state == State::StopRequested; }
    virtual bool isStopping() const { return _state == State::Stopping; }
    virtual std::string stateName() const { return _state.name(); }
    virtual bool start() = 0;
    virtual bool requestStop() = 0;
    virtual void beforeRun() { _state.beforeRunHook(); }
    virtual void customHook(int value) { _state.customHook(value); }

    sigc::signal<void(Runnable&)> started;
    sigc::signal<void(Runnable&)> stopped;
    sigc::signal<void(Runnable&)> stateChanged;

  private:
    // Its changed signal is connected to onStateChanged in the constructor, so every code change
    // also reaches this object's stateChanged.
    State _state;
};

// A worker thread with a cooperative stop protocol: a stop is requested, the work notices
// it (isStopRequested, waitForSignal) and ends.
#pragma once

#include <atomic>
#include <string>

#include "threads/Runnable.h"
#include "threads/SyncObjects.h"

class Thread : public Runnable {
  public:
    Thread();
    ~Thread() override;

    void runInternal() override;
    bool start() override;
    bool requestStop() override;
    void beforeRun() override {}
    void customHook(int) override {}

    virtual void onStart() {}
    virtual void onFinish() {}
    virtual void execute();
    // The work; subclasses override it.
    virtual void run() {}
    // Requests a stop and waits until the worker has left the object.
    virtual void stop();
    virtual void signal() { _event.set(); }
    virtual void resetSignal() { _event.reset(); }
    virtual void pulseSignal() { _event.pulse(); }
    // False at once when called from the worker itself; true otherwise, also after a
    // time-out (the thread then goes on running).
    virtual bool waitUntilDone(Windows::DWORD maxWaitTime, bool pumpMessages);
    // True when the stop signal came within the time.
    virtual bool waitForSignal(Windows::DWORD timeout, bool resetFirst);
    virtual const char* typeName() const { return "unnamed"; }

    // The registry's mutex name for this process.
    static std::string registryMutexName();

  protected:
    std::string _name;
    Windows::Event _event;
    std::atomic<Windows::HANDLE> _handle{nullptr};
    bool _pumpMessages = true;
    std::atomic<bool> _autoDestruct{false};

  private:
    // Waits for the worker behind current and reports an outcome that should not happen.
    void waitForHandle(Windows::HANDLE current, Windows::DWORD maxWaitTime,
                       bool pumpMessages) const;

    // Our own reference to the latest worker, so that destruction can wait until it has
    // left the object entirely (the state turns Idle shortly before the thread ends).
    Windows::HandleSentry _joinHandle;
};

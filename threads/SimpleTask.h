// Runs one piece of work on a new thread while the caller waits with its messages flowing;
// a failure of the work comes back to the caller as an exception.
#pragma once

#include <sigc++/signal.h>

#include <memory>

#include "common/Error.h"

namespace Windows {

class SimpleTask {
  public:
    // A failure of the task machinery itself (no thread, no wait).
    class Exception : public Brisvane::Error {
      public:
        explicit Exception(const char* message) : Brisvane::Error(message) {}
        explicit Exception(const Brisvane::Error& error) : Brisvane::Error(error) {}
    };

    SimpleTask();
    virtual ~SimpleTask();
    SimpleTask(const SimpleTask&) = delete;
    SimpleTask& operator=(const SimpleTask&) = delete;

    // Connect the work here before runAsynch.
    sigc::signal<void()>& task() { return _task; }
    // Runs the work on a new thread and returns when it has ended. A Brisvane::Error from
    // the work is rethrown as a plain Brisvane::Error; anything else as a fatal one.
    virtual void runAsynch();

  private:
    sigc::signal<void()> _task;
    // Written by the worker before its thread ends; shared so that it outlives either side.
    std::shared_ptr<std::unique_ptr<Brisvane::Error>> _exception;
};

}  // namespace Windows

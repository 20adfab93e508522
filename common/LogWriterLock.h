// The trace log's writer lock: a process-local mutex that its owning thread may take again.
// The window thread keeps its messages flowing while it waits for it.
#pragma once

#include "platform/SyncObjects.h"

class LogWriterLock {
  public:
    class Guard {
      public:
        explicit Guard(LogWriterLock& lock) : _lock(&lock._mutex, true, true) {}

      private:
        Windows::SingleLock _lock;
    };

  private:
    Windows::Mutex _mutex;
};

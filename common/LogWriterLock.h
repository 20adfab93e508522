// The trace log's writer lock: process-local, and its owning thread may take it again.
#pragma once

#include <mutex>

class LogWriterLock {
  public:
    class Guard {
      public:
        explicit Guard(LogWriterLock& lock) : _lock(lock) { _lock._mutex.lock(); }
        ~Guard() { _lock._mutex.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        LogWriterLock& _lock;
    };

  private:
    std::recursive_mutex _mutex;
};

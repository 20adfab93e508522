// The trace log's writer lock: a process-local mutex that its owning thread may take again.
// The window thread keeps its messages flowing while it waits for it. It is built on the
// layer's kernel objects and its unreported pumped wait, since anything that reports would
// write to the log it guards.
#pragma once

#include "common/Trace.h"
#include "platform/KernelObjects.h"
#include "platform/MessageQueue.h"

class LogWriterLock {
  public:
    LogWriterLock() : _mutex(Windows::CreateMutex(false)) {}
    ~LogWriterLock() { Windows::CloseHandle(_mutex); }
    LogWriterLock(const LogWriterLock&) = delete;
    LogWriterLock& operator=(const LogWriterLock&) = delete;

    class Guard {
      public:
        explicit Guard(LogWriterLock& lock) : _mutex(lock._mutex) {
            const Windows::PumpedWaitOutcome outcome =
                Windows::PumpUntilSignalled(_mutex, Windows::INFINITE);
            _acquired = outcome.result == Windows::WAIT_OBJECT_0;
            // The pumped wait's closing line: the lock is ours, and ours to take again.
            if (_acquired && outcome.processed) {
                TRACE("WaitForSingleObject: Processed [%d] windows messages.\n",
                      *outcome.processed);
            }
        }
        ~Guard() {
            if (_acquired) {
                Windows::ReleaseMutex(_mutex);
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        Windows::HANDLE _mutex;
        bool _acquired = false;
    };

  private:
    Windows::HANDLE _mutex;
};

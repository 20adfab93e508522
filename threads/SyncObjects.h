// Synchronisation objects that own their kernel handle, and the scoped lock over them.
#pragma once

#include <string>

#include "common/Sentry.h"
#include "platform/KernelObjects.h"

namespace Windows {

// Closes a kernel handle when it goes out of scope.
class HandleSentry final : public Brisvane::Sentry<HANDLE> {
  public:
    explicit HandleSentry(HANDLE handle = nullptr) : Brisvane::Sentry<HANDLE>(handle) {}
    ~HandleSentry() override { releaseOnDestruction(); }
    void free(HANDLE handle) override;
    void close() { release(); }
};

class SyncObject {
  public:
    virtual ~SyncObject();
    SyncObject(const SyncObject&) = delete;
    SyncObject& operator=(const SyncObject&) = delete;

    HANDLE handle() const { return _handle; }
    // Gives the object back after a successful wait (a mutex is released; an event needs
    // nothing).
    virtual bool unlock() { return true; }

  protected:
    explicit SyncObject(HANDLE handle) : _handle(handle) {}

  private:
    HANDLE _handle;
};

class Mutex final : public SyncObject {
  public:
    explicit Mutex(bool initiallyOwned = false, const std::string& name = {})
        : SyncObject(CreateMutex(initiallyOwned, name)) {}
    bool unlock() override { return ReleaseMutex(handle()); }
};

class Event final : public SyncObject {
  public:
    explicit Event(bool initiallySignalled = false, bool manualReset = false)
        : SyncObject(CreateEvent(manualReset, initiallySignalled)) {}
    bool set() { return SetEvent(handle()); }
    bool reset() { return ResetEvent(handle()); }
    bool pulse() { return PulseEvent(handle()); }
};

// A scoped lock on a synchronisation object; with pumpMessages the wait keeps the window
// thread's messages flowing.
class SingleLock {
  public:
    SingleLock(SyncObject* object, bool initialLock, bool pumpMessages = true);
    virtual ~SingleLock();
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

    virtual bool Lock(DWORD timeoutMs = INFINITE);
    virtual bool IsLocked() const { return _acquired; }
    bool Unlock();

  private:
    bool acquire(DWORD timeoutMs);

    SyncObject* _object;
    bool _acquired = false;
    bool _pumpMessages;
};

}  // namespace Windows

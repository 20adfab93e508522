/*
 * Closes handles for the sentries and the sync objects. Implements SingleLock, which acquires its
 * object once through either the pumped or the plain wait and releases it through the object's own
 * unlock.
 */
#include "threads/SyncObjects.h"

#include "common/Trace.h"
#include "common/WindowsErrorMessage.h"
#include "threads/PumpedWaits.h"

namespace Windows {

void HandleSentry::free(HANDLE handle) {
    // Invalid handles are skipped silently; only a failing CloseHandle is asserted and traced.
    if (!IsValidHandle(handle)) {
        return;
    }
    if (!CloseHandle(handle)) {
        ASSERT_FAILED("CloseHandle() failed!");
        TRACE("CloseHandle: ::CloseHandle failed: [%s].\n",
              windowsErrorMessage(GetLastError()).c_str());
    }
}

SyncObject::~SyncObject() {
    CloseHandle(_handle);
}

SingleLock::SingleLock(SyncObject* object, bool initialLock, bool pumpMessages)
    : _object(object), _pumpMessages(pumpMessages) {
    ASSERT(object != NULL && IsValidHandle(object->handle()));
    if (initialLock) {
        acquire(INFINITE);
    }
}

SingleLock::~SingleLock() {
    Unlock();
}

bool SingleLock::Lock(DWORD timeoutMs) {
    return acquire(timeoutMs);
}

bool SingleLock::acquire(DWORD timeoutMs) {
    // A held lock returns true without waiting again. Acquisitions are not counted, so one Unlock
    // releases it.
    if (_acquired) {
        return true;
    }
    if (_object == nullptr) {
        return false;
    }
    _acquired = _pumpMessages ? WaitForSingleObject(_object->handle(), timeoutMs)
                              : WaitForObject(_object->handle(), timeoutMs) == WAIT_OBJECT_0;
    return _acquired;
}

bool SingleLock::Unlock() {
    if (!_acquired) {
        return true;
    }
    // Cleared before unlock, so that a failed release still marks the lock free and the destructor
    // does not try again.
    _acquired = false;
    return _object->unlock();
}

}  // namespace Windows

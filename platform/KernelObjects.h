// Kernel objects of the layer: events, mutexes and threads behind reference-counted
// handles. A handle stays valid until closed; duplicating gives a new reference to the
// same object, which lives while any handle to it is open.
#pragma once

#include <functional>
#include <string>

#include "platform/LastError.h"

namespace Windows {

struct HandleTag;
using HANDLE = HandleTag*;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr int kMaximumWaitObjects = 64;

bool IsValidHandle(HANDLE handle);
bool CloseHandle(HANDLE handle);
// A new handle to the same object; null (last error set) for an invalid handle.
HANDLE DuplicateHandle(HANDLE handle);

// Events: a manual-reset event stays signalled until reset; an auto-reset event releases
// one waiter and resets itself.
HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
// Releases the waiters present now (one for auto-reset) and leaves the event reset.
bool PulseEvent(HANDLE event);

// Mutexes that their owning thread may take again; a name makes them findable with
// OpenMutex while any handle to them is open.
HANDLE CreateMutex(bool initialOwner, const std::string& name = {});
HANDLE OpenMutex(const std::string& name);
bool ReleaseMutex(HANDLE mutex);

// Runs body on a new thread; the handle becomes signalled when the thread ends and its
// exit code is the body's result.
HANDLE CreateThread(std::function<DWORD()> body);
// Takes ownership of a pidfd: the handle's object closes it. It is signalled (seen by a
// zero time-out wait) once the process has ended; nothing wakes a longer wait for it.
HANDLE CreateProcessHandle(int pidfd);

bool GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// True when the handle is a thread object for the calling thread.
bool IsCurrentThread(HANDLE thread);

// Waits without dispatching anything. Returns WAIT_OBJECT_0 + index, WAIT_TIMEOUT or
// WAIT_FAILED (last error set).
DWORD WaitForObject(HANDLE handle, DWORD timeoutMs);
DWORD WaitForObjects(const HANDLE* handles, int count, bool waitAll, DWORD timeoutMs);

// Pumped waits register a file descriptor (an eventfd) that is written to whenever any
// object becomes signalled, so that one poll can wait for objects and the main loop at once.
void RegisterWakeupFd(int fd);
void UnregisterWakeupFd(int fd);

}  // namespace Windows

// The window thread's message queue and the waits that keep it flowing.
//
// The window thread is the process's main thread and its queue is GLib's default main
// context: one message is one dispatched main-context event. Other threads have no queue;
// they reach the window thread by posting to that context (Glib::MainContext::invoke,
// Glib::Dispatcher), and their "pumped" waits are plain waits.
//
// The quit message, posted by PostQuitMessage, ends the innermost RunMessageLoop (the end
// of a modal run) with its exit code.
#pragma once

#include "platform/KernelObjects.h"

namespace Windows {

// True on the thread whose queue is the default main context.
bool HasMessageQueue();

// Dispatches pending events, at most maxCount when it is positive. Returns how many were
// dispatched, or -1 when the quit message was met (it is posted again for the loop that
// owns it, once the pumped wait around this drain has ended).
int DrainMessageQueue(int maxCount, bool processTimers, bool callIdle);

// Waits for the object while dispatching the thread's messages; wakes at once when the
// object is signalled. False on time-out, failure or an invalid handle.
bool WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// The same for several objects: the index of the signalled object, 258 on time-out, -1 on
// failure, an invalid handle or count 0. With waitAll, plain waits of waitAllTimeoutMs
// alternate with dispatching.
int WaitForSingleObjects(const HANDLE* handles, int count, bool waitAll, DWORD timeoutMs,
                         DWORD waitAllTimeoutMs);
// Messages dispatched by WaitForSingleObjects so far, process-wide.
long MessagesDispatchedByMultipleWaits();

// Posts the quit message from any thread.
void PostQuitMessage(int exitCode);
// Runs the window thread's loop until the quit message; returns its exit code.
int RunMessageLoop();

}  // namespace Windows

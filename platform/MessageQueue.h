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

#include <optional>

#include "platform/KernelObjects.h"

namespace Windows {

// True on the thread whose queue is the default main context.
bool HasMessageQueue();

// Dispatches pending events, at most maxCount when it is positive. Returns how many were
// dispatched, or -1 when the quit message was met (it is posted again for the loop that
// owns it, once the pumped wait around this drain has ended).
int DrainMessageQueue(int maxCount, bool processTimers, bool callIdle);

// The pumped waits without any report (threads/PumpedWaits.h has the reporting ones that
// the program uses; the log's own lock waits with these, since a report would be a write to
// the log).
struct PumpedWaitOutcome {
    DWORD result;  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (last error set)
    // Messages dispatched, when the object was signalled after the wait had slept.
    std::optional<int> processed;
};
// Waits for a valid handle while dispatching the thread's messages; wakes at once when the
// object is signalled.
PumpedWaitOutcome PumpUntilSignalled(HANDLE handle, DWORD timeoutMs);
// The same for several valid handles: WAIT_OBJECT_0 + index, WAIT_TIMEOUT or WAIT_FAILED.
// With waitAll, plain waits of waitAllTimeoutMs alternate with dispatching.
DWORD PumpUntilAnySignalled(const HANDLE* handles, int count, bool waitAll, DWORD timeoutMs,
                            DWORD waitAllTimeoutMs);
// Messages dispatched by the multiple-object waits so far, process-wide.
long MessagesDispatchedByMultipleWaits();

// Posts the quit message from any thread.
void PostQuitMessage(int exitCode);
// Runs the window thread's loop until the quit message; returns its exit code.
int RunMessageLoop();

}  // namespace Windows

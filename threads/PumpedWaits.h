// The pumped waits of the window thread, with their reports in the trace log: they wait for
// kernel objects while dispatching the thread's messages (platform/MessageQueue.h).
#pragma once

#include "platform/MessageQueue.h"

namespace Windows {

// Waits for the object while dispatching the thread's messages; wakes at once when the
// object is signalled. False on time-out, failure or an invalid handle.
bool WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// The same for several objects: the index of the signalled object, 258 on time-out, -1 on
// failure, an invalid handle or count 0. With waitAll, plain waits of waitAllTimeoutMs
// alternate with dispatching.
int WaitForSingleObjects(const HANDLE* handles, int count, bool waitAll, DWORD timeoutMs,
                         DWORD waitAllTimeoutMs);

}  // namespace Windows

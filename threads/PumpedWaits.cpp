/*
 * Wraps the message-pumping waits PumpUntilSignalled and PumpUntilAnySignalled with handle checks
 * and trace reports. For one object it turns the raw wait code into a bool. For several objects it
 * returns the code as an index, or -1.
 */
#include "threads/PumpedWaits.h"

#include "common/Trace.h"
#include "common/WindowsErrorMessage.h"

namespace Windows {

bool WaitForSingleObject(HANDLE h, DWORD timeoutMs) {
    // An invalid handle fails the assertion and returns false without waiting at all.
    if (!IsValidHandle(h)) {
        ASSERT(IsValidHandle(h));
        return false;
    }
    const PumpedWaitOutcome outcome = PumpUntilSignalled(h, timeoutMs);
    // Only WAIT_OBJECT_0 is success. A time-out and every other code fall through to false, and
    // only WAIT_FAILED is asserted and traced.
    if (outcome.result == WAIT_OBJECT_0) {
        if (outcome.processed) {
            TRACE("WaitForSingleObject: Processed [%d] windows messages.\n", *outcome.processed);
        }
        return true;
    }
    if (outcome.result == WAIT_FAILED) {
        ASSERT_FAILED("MsgWaitForMultipleObjects() failed!");
        TRACE("WaitForSingleObject: MsgWaitForMultipleObjects failed: [%s]\n",
              windowsErrorMessage(GetLastError()).c_str());
    }
    return false;
}

int WaitForSingleObjects(const HANDLE* handles, int count, bool waitAll, DWORD timeoutMs,
                         DWORD waitAllTimeoutMs) {
    // A null array, a count of 0 or below, or more than kMaximumWaitObjects is rejected before any
    // handle is read.
    if (handles == nullptr || count <= 0 || count > kMaximumWaitObjects) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (!IsValidHandle(handles[i])) {
            ASSERT_FAILED("WaitForObjects - Invalid handle!");
            return -1;
        }
    }
    const DWORD result =
        PumpUntilAnySignalled(handles, count, waitAll, timeoutMs, waitAllTimeoutMs);
    if (result == WAIT_FAILED) {
        ASSERT_FAILED("MsgWaitForMultipleObjects() failed!");
        TRACE("WaitForSingleObjects: MsgWaitForMultipleObjects failed: [%s]\n",
              windowsErrorMessage(GetLastError()).c_str());
        return -1;
    }
    // Every other code, the signalled index or WAIT_TIMEOUT included, passes through unchanged.
    return static_cast<int>(result);
}

}  // namespace Windows

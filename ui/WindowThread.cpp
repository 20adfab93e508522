/*
 * Debug-only body of CheckWindowThread: a thread that has a message queue counts as the window
 * thread, and any other caller is reported by function name before the process aborts.
 */
#include "ui/WindowThread.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

#include "common/Trace.h"
#include "platform/MessageQueue.h"

namespace Windows {

void CheckWindowThread(const char* function) {
    if (HasMessageQueue()) {
        return;
    }
    ASSERT_FAILED("Widget touched outside the window thread!");
    TRACE("%s: Called outside the window thread.\n", function);
    std::fprintf(stderr, "%s: called outside the window thread\n", function);
    std::fflush(stderr);
    std::abort();
}

}  // namespace Windows

#endif

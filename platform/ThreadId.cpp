/*
 * Reports the system's process id and the calling thread's kernel id.
 */
#include "platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Windows {

std::uint32_t GetCurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t GetCurrentThreadId() {
    // Computed once per thread, then cached.
    thread_local const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

}  // namespace Windows

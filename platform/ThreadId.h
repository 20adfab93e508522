// Process and thread numbers as the system reports them.
#pragma once

#include <cstdint>

namespace Windows {

std::uint32_t GetCurrentProcessId();
// The kernel's id of the calling thread (what tools such as ps and top show).
std::uint32_t GetCurrentThreadId();

}  // namespace Windows

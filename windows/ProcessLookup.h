// Finding a running process by name.
#pragma once

#include "platform/KernelObjects.h"

namespace Windows {

// The first process whose name matches processName, ignoring case: its short name
// (/proc/PID/comm), or the last component of its executable when the short name is cut at
// 15 characters. Returns a handle to a pidfd of it (close with CloseHandle) and stores its
// id, or null when none matches or it cannot be opened.
HANDLE FindProcess(const char* processName, DWORD* processId, DWORD desiredAccess = 0);

}  // namespace Windows

/*
 * Keeps one Windows-style error code per thread and converts errno values to those codes through a
 * fixed table. SetLastErrorFromErrno is how a failing system call's errno becomes the code that
 * GetLastError later returns.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace Windows {

namespace {

// Thread-local, so a code set on one thread is never seen by GetLastError on another.
thread_local DWORD t_lastError = ERROR_SUCCESS;

struct ErrnoMapping {
    int errnum;
    DWORD code;
};

// Searched linearly and the first match wins. Several errno values share one code, such as EMFILE
// and ENFILE, and zero maps to ERROR_SUCCESS.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {EIO, ERROR_NOT_READY},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {EFAULT, ERROR_NOACCESS},
    {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
};

}  // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD code) {
    t_lastError = code;
}

DWORD ErrnoToWindowsError(int errnum) {
    for (const auto& entry : kErrnoTable) {
        if (entry.errnum == errnum) {
            return entry.code;
        }
    }
    return ERROR_INVALID_FUNCTION;
}

void SetLastErrorFromErrno() {
    // Reads errno when called, so it has to run before anything else that could change errno.
    SetLastErrorFromErrno(errno);
}

void SetLastErrorFromErrno(int errnum) {
    t_lastError = ErrnoToWindowsError(errnum);
}

}  // namespace Windows

/*
 * Holds an exclusive flock on a folder through a read-only descriptor kept in _fd; the lock lasts
 * until unlock or destruction closes it.
 */
#include "tester/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Error.h"

FolderLock::~FolderLock() {
    unlock();
}

bool FolderLock::tryLock(const std::string& folder) {
    // Releases any lock already held first, so repeated calls never leak a descriptor.
    unlock();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw Brisvane::Error(
            "Unable to open the folder \"" + folder + "\" to lock it: " + std::strerror(errno),
            false, errno);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    _fd = fd;
    return true;
}

void FolderLock::unlock() {
    if (_fd >= 0) {
        ::close(_fd);  // closing the last descriptor releases the lock
        _fd = -1;
    }
}

/*
 * Opens a non-blocking inotify descriptor on one folder and empties its event queue on demand, so
 * a caller can wait on the descriptor and then recheck the folder.
 */
#include "tester/InotifyWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Error.h"

InotifyWatch::InotifyWatch(const std::string& folder) {
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0) {
        throw Brisvane::Error(std::string("Unable to watch the folder: ") + std::strerror(errno),
                              false, errno);
    }
    constexpr std::uint32_t kEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(_fd, folder.c_str(), kEvents) < 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(_fd);
        _fd = -1;
        throw Brisvane::Error(
            "Unable to watch the folder \"" + folder + "\": " + std::strerror(error), false, error);
    }
}

InotifyWatch::~InotifyWatch() {
    if (_fd >= 0) {
        ::close(_fd);  // the watch goes with the descriptor
    }
}

bool InotifyWatch::drain() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    // The non-blocking descriptor makes read fail once the queue is empty, ending the loop.
    while (::read(_fd, buffer, sizeof buffer) > 0) {
        any = true;
    }
    return any;
}

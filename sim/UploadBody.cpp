/*
 * Streams an upload body into a newly created staging file. The constructor opens the file, append
 * writes each chunk in full while counting every byte, finish closes it and reports the first
 * error, and the destructor unlinks whatever is still at the path. Failures are kept in _error
 * rather than returned, so the body is still read to its end.
 */
#include "sim/UploadBody.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sim/StagedFiles.h"

namespace Sim {

UploadBody::UploadBody(const std::string& folder)
    : _path(folder + "/" + StagingName()),
      _fd(::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666)) {
    if (_fd < 0) {
        _error = errno != 0 ? errno : EIO;
    }
}

UploadBody::~UploadBody() {
    if (_fd >= 0) {
        ::close(_fd);
    }
    // Gone already when the upload moved it into place.
    ::unlink(_path.c_str());
}

bool UploadBody::append(const char* data, std::size_t length) {
    // Counted before any check, so size() and tooLarge() cover the whole body even after writing
    // stops.
    _size += length;
    if (_error != 0 || tooLarge()) {
        return true;
    }
    while (length > 0) {
        const ssize_t written = ::write(_fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            _error = errno;
            return true;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool UploadBody::finish(int* errorNumber) {
    if (_fd >= 0 && ::close(_fd) != 0 && _error == 0) {
        _error = errno;
    }
    _fd = -1;
    *errorNumber = _error;
    return _error == 0;
}

}  // namespace Sim

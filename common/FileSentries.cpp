/*
 * Sentries that close or remove a file when they are done with it.
 */
#include "common/FileSentries.h"

#include "common/Files.h"
#include "common/Trace.h"

bool CloseFileSentry::close() {
    std::FILE* const file = _file;
    // The pointer is cleared before closing, so a later close or detach finds nothing; a file the
    // sentry does not own reports success without being closed.
    _file = nullptr;
    if (file == nullptr || !_close) {
        return true;
    }
    return std::fclose(file) == 0;
}

std::FILE* CloseFileSentry::detach() {
    std::FILE* const file = _file;
    _file = nullptr;
    return file;
}

RemoveFileSentry::~RemoveFileSentry() {
    if (_fileName.empty() || !_autoRemove) {
        return;
    }
    // A failure is caught and traced, because a destructor must not throw.
    try {
        RemoveFile(_fileName.c_str());
        TRACE("~RemoveFileSentry: Removed file [%s].\n", _fileName.c_str());
    } catch (const Brisvane::Error& e) {
        ASSERT(false);
        TRACE("~RemoveFileSentry: Unable to remove file [%s]: %s.\n", _fileName.c_str(), e.what());
    }
}

void RemoveFileSentry::dump(const char* prefix) const {
    TRACE("%s[%s] (autoRemove = %s)\n", prefix != nullptr ? prefix : "", _fileName.c_str(),
          _autoRemove ? "Yes" : "No");
}

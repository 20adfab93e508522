/*
 * Feeds request bodies to libcurl's read callback from either a memory block or a file. Each
 * source keeps in _position how many bytes it has already handed over. read copies the next chunk
 * and advances _position, and size reports what is left, so the size taken before the transfer is
 * the whole body. A failed file read returns CURL_READFUNC_ABORT, which makes libcurl stop the
 * transfer.
 */
#include "curl/Source.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/FileSentries.h"
#include "common/Files.h"
#include "common/Trace.h"

namespace curl {

DataSource::DataSource(const void* data, std::int32_t length, bool ownsData)
    : _data(static_cast<const char*>(data)), _length(length), _ownsData(ownsData) {}

DataSource::~DataSource() {
    if (_ownsData) {
        std::free(const_cast<char*>(_data));
    }
}

std::size_t DataSource::read(char* buffer, std::size_t count) {
    // A negative size is clamped to zero, so read then returns 0, the end-of-body signal. Example:
    // length 10, position 7 and count 8 copy 3 bytes.
    const auto left = static_cast<std::size_t>(std::max(size(), 0));
    count = std::min(count, left);
    if (count > 0) {
        std::memcpy(buffer, _data + _position, count);
        _position += static_cast<std::int32_t>(count);
    }
    return count;
}

FileSource::FileSource(std::string fileName, bool removeFile, bool keepOpen)
    : _fileName(std::move(fileName)), _keepOpen(keepOpen), _removeFile(removeFile) {}

FileSource::~FileSource() {
    if (_file != nullptr) {
        std::fclose(_file);
    }
    // The file is deleted only after its stream has been closed above.
    if (!_fileName.empty() && FileExists(_fileName) && _removeFile) {
        IGNORE_ERRORS(RemoveFile(_fileName.c_str()));
    }
}

std::size_t FileSource::read(char* buffer, std::size_t count) {
    std::FILE* file = _file;
    if (file == nullptr) {
        file = std::fopen(_fileName.c_str(), "rb");
        if (file == nullptr) {
            ASSERT_FAILED("Unable to open the file!");
            return CURL_READFUNC_ABORT;
        }
        // A stream opened for one read resumes where the previous read stopped.
        if (!_keepOpen && std::fseek(file, _position, SEEK_SET) != 0) {
            std::fclose(file);
            ASSERT_FAILED("Error while reading the file!");
            return CURL_READFUNC_ABORT;
        }
        // With keepOpen the stream opened by the first read is kept in _file and reused by later
        // reads, which carry on from its own offset.
        if (_keepOpen) {
            _file = file;
        }
    }
    CloseFileSentry closer(file, !_keepOpen);
    const std::size_t got = std::fread(buffer, 1, count, file);
    // fread returning 0 means the end of the body only when the stream reports end of file;
    // otherwise it is a read error.
    if (got == 0 && count > 0 && std::feof(file) == 0) {
        ASSERT_FAILED("Error while reading the file!");
        return CURL_READFUNC_ABORT;
    }
    _position += static_cast<std::int32_t>(got);
    return got;
}

std::int32_t FileSource::size() {
    if (_fileName.empty()) {
        return 0;
    }
    // The remaining bytes are the file's current size minus what has been read, so a file that
    // changes size during the transfer changes the answer.
    return FileSize(_fileName.c_str()) - _position;
}

}  // namespace curl

/*
 * Collects a response's raw header bytes and body through the onHeader and onData callbacks.
 * DataResponse keeps the body in a plain string with an optional size limit; SecretResponse keeps
 * it in a string it wipes before any reallocation or release.
 */
#include "curl/Response.h"

#include <algorithm>
#include <vector>

#include "common/Error.h"
#include "common/SecretText.h"
#include "common/Text.h"
#include "common/Trace.h"

namespace curl {

void Response::Append(std::string& text, const char* bytes, std::size_t count) {
    const std::size_t needed = text.size() + count;
    if (needed > text.capacity()) {
        // Grows in whole 1024-byte steps above what is needed: needed 1500 reserves 2048, needed
        // 2048 reserves 3072, so repeated small appends do not reallocate each time.
        text.reserve(1024 * (needed / 1024 + 1));
    }
    text.append(bytes, count);
}

bool Response::onHeader(const char* bytes, std::size_t count) {
    Append(_headers, bytes, count);
    return true;
}

void Response::reset() {
    _headers.clear();
    _returnCode = 0;
}

void Response::parseHeaders(HeaderMap& map) const {
    if (_headers.empty()) {
        return;
    }
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // Splits the whole header text at every colon and drops empty pieces; exactly two must remain:
    // "Content-Type: text/plain" maps "Content-Type" to "text/plain", while a value with its own
    // colon, or a name with no colon, throws.
    while (start <= _headers.size()) {
        const auto colon = _headers.find(':', start);
        const auto end = colon == std::string::npos ? _headers.size() : colon;
        if (end > start) {
            pieces.push_back(_headers.substr(start, end - start));
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (pieces.size() != 2) {
        throw Brisvane::Error("Invalid header: Too many components");
    }
    map[pieces[0]] = Trim(pieces[1]);
}

bool DataResponse::onData(const char* bytes, std::size_t count) {
    if (count == 0) {
        ASSERT_FAILED("No data?");
        return true;
    }
    // A limit of 0 means none; a chunk that would pass the limit is refused whole and marks the
    // limit as hit.
    if (_sizeLimit != 0 && _data.size() + count > _sizeLimit) {
        ASSERT_FAILED("Size limit hit!");
        _sizeLimitHit = true;
        return false;
    }
    Append(_data, bytes, count);
    return true;
}

void DataResponse::reset() {
    Response::reset();
    _data.clear();
}

SecretResponse::SecretResponse(std::uint32_t sizeLimit) : _sizeLimit(sizeLimit) {
    // Reserves at most 4096 bytes up front, fewer when the limit is smaller.
    _data.reserve(std::min<std::size_t>(sizeLimit, 4096));
}

SecretResponse::~SecretResponse() {
    WipeString(_data);
}

bool SecretResponse::onData(const char* bytes, std::size_t count) {
    const std::size_t needed = _data.size() + count;
    if (needed > _sizeLimit) {
        return false;
    }
    if (needed > _data.capacity()) {
        // Grown by hand: a reallocation would leave the old bytes unwiped in freed memory.
        std::string grown;
        // At least doubles: capacity 4096 with 5000 needed reserves 8192; the old bytes are wiped
        // before the swap frees their buffer.
        grown.reserve(std::max(needed, 2 * _data.capacity()));
        grown.append(_data);
        WipeString(_data);
        _data.swap(grown);
    }
    _data.append(bytes, count);
    return true;
}

void SecretResponse::reset() {
    Response::reset();
    WipeString(_data);
}

}  // namespace curl

#include "dropbox/Dropbox.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/Error.h"
#include "common/Files.h"
#include "common/MallocSentry.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "curl/Request.h"
#include "dropbox/JsonReader.h"

namespace Dropbox {

namespace {

const char* const kErrorSummaryQuery = "{'error_summary'";

void AppendEscape(std::string& out, unsigned code) {
    char buffer[16];  // room for any unsigned value, though codes stay below 0x10000
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

// Decodes the UTF-8 sequence at text[i] and moves i past it; a malformed sequence yields
// U+FFFD for its first byte.
unsigned DecodeUtf8(const std::string& text, std::size_t& i) {
    const auto first = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes: 110xxxxx one, 1110xxxx two, 11110xxx
    // three; a stray continuation byte or 11111xxx is malformed.
    const int extra = first >= 0xF8   ? -1
                      : first >= 0xF0 ? 3
                      : first >= 0xE0 ? 2
                      : first >= 0xC0 ? 1
                                      : -1;
    // A sequence cut off by the end of the text is malformed too.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    // 0x3F >> extra keeps the lead byte's payload bits. Example: é is C3 A9, so extra is 1 and
    // mask 0x1F gives 3, then (3 << 6) | 0x29 = 0xE9.
    unsigned code = first & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return code;
}

// The Retry-After header's value in seconds; -1 when there is none or it is a date.
int RetryAfterSeconds(const std::string& headerText) {
    // Including the leading newline matches the header name only at the start of a line; 13 is the
    // length of that pattern.
    const auto at = FindNoCase(headerText, "\nRetry-After:");
    if (at == std::string::npos) {
        return -1;
    }
    const std::string value =
        Trim(headerText.substr(at + 13, headerText.find('\n', at + 1) - at - 13));
    // At most six digits keep atoi in range; a date contains letters, so it gives -1.
    if (value.empty() || value.size() > 6 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::atoi(value.c_str());
}

// A service that always has more is not followed for ever.
constexpr int kMaxListPages = 1000;

}  // namespace

std::string ApiUrl() {
    return CurrentEndpoints().api;
}

std::string ContentUrl() {
    return CurrentEndpoints().content;
}

std::string JsonArgument(const std::string& path, bool forHeader) {
    std::string out = "{\"path\":\"";
    for (std::size_t i = 0; i < path.size();) {
        const auto c = static_cast<unsigned char>(path[i]);
        // Quote and backslash are the two characters JSON escapes with a backslash.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || (forHeader && c == 0x7F)) {
            AppendEscape(out, c);
            ++i;
        } else if (c < 0x80 || !forHeader) {
            out += static_cast<char>(c);
            ++i;
        } else {
            const unsigned code = DecodeUtf8(path, i);
            if (code >= 0x10000) {
                AppendEscape(out, 0xD800 + ((code - 0x10000) >> 10));
                AppendEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                AppendEscape(out, code);
            }
        }
    }
    out += "\"}";
    return out;
}

void setHeaders(curl::HeaderMap& headers, const std::string& accessToken,
                const std::string& contentType) {
    headers["Authorization"] = "Bearer " + accessToken;
    headers["Content-Type"] = contentType;
}

bool getJsonString(const char* json, const char* query, std::string& out) {
    JsonElement element;
    JsonRead(json, query, element);
    if (element.type != JsonString) {
        return false;
    }
    // Copied as written: escape sequences stay as they are.
    std::string copy(static_cast<std::size_t>(element.length) + 1, '\0');
    // The buffer is one byte longer than the value to leave room for a terminator, and substr
    // keeps the text up to the first NUL.
    JsonCopyValue(copy.data(), json, query, element.length + 1);
    out = copy.substr(0, copy.find('\0'));
    return true;
}

bool getJsonStringAt(const std::string& json, const char* query, int index, std::string& out) {
    // index selects which array element the query's [* refers to.
    JsonQueryParams params{{index}};
    JsonElement element;
    JsonRead(json.c_str(), query, element, &params);
    if (element.type != JsonString || element.error != JsonOk) {
        return false;
    }
    // element.value points into json, so the string is copied from there; unlike getJsonString,
    // this also rejects a reported read error.
    out.assign(element.value, static_cast<std::size_t>(element.length));
    return true;
}

std::string callDropbox(const std::string& url, const void* data, int length,
                        const curl::HeaderMap& headers, int timeoutSeconds,
                        const std::atomic<bool>* interruptFlag) {
    // Every call carries the access token: it never goes out unencrypted.
    if (!IsHttpsUrl(url)) {
        TRACE("Dropbox::callDropbox: Refused a URL that is not https [%s].\n", url.c_str());
        throw Brisvane::Error("Refusing to send the access token to \"" + url +
                              "\": the Dropbox URL must start with https://");
    }
    // 0 sets no size limit, so the whole reply is kept.
    curl::DataResponse response(0);
    try {
        curl::PostBody(
            url, std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(length)),
            response,
            {.timeoutSeconds = timeoutSeconds,
             .httpsOnly = true,
             .abortFlag = interruptFlag,
             .headers = headers});
    } catch (const Brisvane::Error& e) {
        TRACE("Dropbox::callDropbox: POST failed [%s].\n", e.what());
        // A failure while the interrupt flag is set is reported as an interruption rather than as
        // the transfer error.
        if (interruptFlag != nullptr && interruptFlag->load()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        throw;
    }
    std::string body = response.data();
    const int status = response.returnCode();
    TRACE("Dropbox::callDropbox: Response data for url [%s] (%d):\n%s\n", url.c_str(), status,
          body.c_str());
    std::string summary;
    // Any 4xx or 5xx status counts as a failure; other statuses return the body when it has no
    // error_summary.
    const bool failed = status >= 400 && status <= 599;
    const int retryAfter = failed ? RetryAfterSeconds(response.headers()) : -1;
    // An error_summary raises an error even with a success status; only failing statuses become
    // HttpError carrying the status and Retry-After.
    if (getJsonString(body.c_str(), kErrorSummaryQuery, summary)) {
        summary = OneLineServerText(summary);
        if (failed) {
            throw HttpError(summary, status, retryAfter);
        }
        throw Brisvane::Error(summary);
    }
    if (failed) {
        // An empty body would leave the caller's message ending in a bare colon.
        // Error pages can be long, multi-line HTML: the message keeps one short line of it.
        const std::string text = OneLineServerText(body);
        throw HttpError(text.empty() ? "HTTP status " + std::to_string(status) : text, status,
                        retryAfter);
    }
    return body;
}

std::string callDropbox(const std::string& url, const std::string& body,
                        const curl::HeaderMap& headers, int timeoutSeconds,
                        const std::atomic<bool>* interruptFlag) {
    return callDropbox(url, body.data(), static_cast<int>(body.size()), headers, timeoutSeconds,
                       interruptFlag);
}

void uploadFile(const std::string& accessToken, const std::string& localPath,
                const std::string& cloudPath, const std::atomic<bool>* interruptFlag) {
    char* bytes = nullptr;
    // The whole file is read into memory and sent as one body; the sentry frees it on every way
    // out, the throw for a failed read included.
    const std::int32_t length = ReadFileContents(localPath.c_str(), &bytes);
    const MallocSentry owner(bytes);
    if (length < 0) {
        ASSERT_FAILED("Failed to read the file!");
        throw Brisvane::Error("Unable to read the file");
    }
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/octet-stream");
    // The path goes in a header because the body carries the file bytes, so it is escaped for a
    // header.
    headers["Dropbox-API-Arg"] = JsonArgument(cloudPath, true);
    // Uploads use a fixed 60-second timeout.
    callDropbox(ContentUrl() + "/2/files/upload", bytes, length, headers, 60, interruptFlag);
}

void deletePath(const std::string& accessToken, const std::string& path,
                const std::atomic<bool>* interruptFlag, int timeoutSeconds) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    callDropbox(ApiUrl() + "/2/files/delete_v2", JsonArgument(path, false), headers, timeoutSeconds,
                interruptFlag);
}

bool pathExists(const std::string& accessToken, const std::string& path,
                const std::atomic<bool>* interruptFlag, int timeoutSeconds) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    try {
        callDropbox(ApiUrl() + "/2/files/get_metadata", JsonArgument(path, false), headers,
                    timeoutSeconds, interruptFlag);
        return true;
    } catch (const Brisvane::Error& e) {
        // A missing path is answered with an error whose summary contains path/not_found/; any
        // other error still propagates.
        if (FindNoCase(e.message(), "path/not_found/") != std::string::npos) {
            return false;
        }
        throw;
    }
}

std::vector<FolderEntry> listFolder(const std::string& accessToken, const std::string& path,
                                    const std::atomic<bool>* interruptFlag, int pageLimit,
                                    int timeoutSeconds) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    std::string argument = JsonArgument(path, false);
    if (pageLimit > 0) {
        // The argument ends with a closing brace, so the limit is inserted before it. Example:
        // {"path":"/a"} with limit 100 becomes {"path":"/a","limit":100}.
        argument.insert(argument.size() - 1, ",\"limit\":" + std::to_string(pageLimit));
    }
    std::string reply = callDropbox(ApiUrl() + "/2/files/list_folder", argument, headers,
                                    timeoutSeconds, interruptFlag);
    std::vector<FolderEntry> entries;
    for (int page = 1;; ++page) {
        FolderEntry entry;
        std::string tag;
        // Entries are read by index until no name is found; entry is reused, so both of its fields
        // are assigned on every pass.
        for (int i = 0; getJsonStringAt(reply, "{'entries'[*{'name'", i, entry.name); ++i) {
            entry.isFolder =
                getJsonStringAt(reply, "{'entries'[*{'.tag'", i, tag) && tag == "folder";
            entries.push_back(entry);
        }
        JsonElement more;
        JsonRead(reply.c_str(), "{'has_more'", more);
        // Only a JSON true continues; a missing or false has_more ends the listing.
        if (more.type != JsonBool ||
            std::string_view(more.value, static_cast<std::size_t>(more.length)) != "true") {
            return entries;
        }
        std::string cursor;
        if (!getJsonString(reply.c_str(), "{'cursor'", cursor)) {
            throw Brisvane::Error("The folder listing has more entries but no cursor");
        }
        // The check runs after the page's entries are kept, so at most kMaxListPages replies are
        // read.
        if (page == kMaxListPages) {
            throw Brisvane::Error("The folder listing does not end");
        }
        // The cursor is copied as written, so its escapes are still valid JSON.
        reply =
            callDropbox(ApiUrl() + "/2/files/list_folder/continue",
                        "{\"cursor\":\"" + cursor + "\"}", headers, timeoutSeconds, interruptFlag);
    }
}

}  // namespace Dropbox

/*
 * Implements the change-watching calls: each builds a JSON argument, sends it through callDropbox
 * and picks fields out of the reply with the in-place JSON reader. Cursors are returned as written
 * in the reply, escapes included, so they can be spliced back into a request body unchanged. Calls
 * that carry the access token go to the API host; longpoll alone goes to the notify host and is
 * refused unless that host is https. getMetadata reports a missing path as not existing instead of
 * throwing.
 */
#include "dropbox/FolderChanges.h"

#include <cstdlib>
#include <string_view>

#include "common/Error.h"
#include "common/Text.h"
#include "dropbox/Dropbox.h"
#include "dropbox/JsonReader.h"

namespace Dropbox {

namespace {

// The JSON value a query selects, as written; empty when there is none.
std::string_view Value(const std::string& json, const char* query, JsonType type) {
    JsonElement element;
    JsonRead(json.c_str(), query, element);
    // The type must match as well as the read succeed, so a quoted "true" or a missing field both
    // come back empty, which callers treat as absent.
    if (element.type != type || element.error != JsonOk) {
        return {};
    }
    return {element.value, static_cast<std::size_t>(element.length)};
}

// Returns the object unclosed: each caller appends its further members and the closing brace, as
// longpoll adds ,"timeout":30}.
std::string CursorArgument(const std::string& cursor) {
    // The cursor is copied as written, so its escapes are still valid JSON.
    return "{\"cursor\":\"" + cursor + "\"";
}

}  // namespace

std::string NotifyUrl() {
    return CurrentEndpoints().notify;
}

std::string getLatestCursor(const std::string& accessToken, const std::string& path,
                            const std::atomic<bool>* interruptFlag, int timeoutSeconds) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    std::string argument = JsonArgument(path, false);
    // JsonArgument ends with its closing brace, so inserting before the last byte turns
    // {"path":"/a"} into {"path":"/a","recursive":true}.
    argument.insert(argument.size() - 1, ",\"recursive\":true");
    const std::string reply = callDropbox(ApiUrl() + "/2/files/list_folder/get_latest_cursor",
                                          argument, headers, timeoutSeconds, interruptFlag);
    std::string cursor;
    if (!getJsonString(reply.c_str(), "{'cursor'", cursor) || cursor.empty()) {
        throw Brisvane::Error("The reply has no cursor");
    }
    return cursor;
}

LongpollReply longpoll(const std::string& cursor, int timeoutSeconds, int requestTimeoutSeconds,
                       const std::atomic<bool>* interruptFlag) {
    // The cursor names the account: it goes over https only, like a token. The URL is not
    // repeated: it may carry a password.
    const std::string url = NotifyUrl();
    if (!IsHttpsUrl(url)) {
        throw Brisvane::Error("VELMORA_DROPBOX_NOTIFY_URL must be an https:// URL");
    }
    // The notify host takes no access token.
    curl::HeaderMap headers;
    // setHeaders is not called here and the access token is never passed to this function.
    headers["Content-Type"] = "application/json";
    const std::string reply =
        callDropbox(url + "/2/files/list_folder/longpoll",
                    CursorArgument(cursor) + ",\"timeout\":" + std::to_string(timeoutSeconds) + "}",
                    headers, requestTimeoutSeconds, interruptFlag);
    // changes must be a JSON boolean; any other reply throws with its text cut to one line,
    // limited by 100.
    const std::string_view changes = Value(reply, "{'changes'", JsonBool);
    if (changes.empty()) {
        throw Brisvane::Error("The long poll's reply says nothing of changes: " +
                              OneLineServerText(reply, 100));
    }
    LongpollReply result;
    result.changes = changes == "true";
    // backoff is optional: "60" gives 60 through atoi, and an absent value leaves backoffSeconds
    // at 0.
    const std::string_view backoff = Value(reply, "{'backoff'", JsonNumber);
    if (!backoff.empty()) {
        result.backoffSeconds = std::atoi(std::string(backoff).c_str());
    }
    return result;
}

ChangePage listFolderContinue(const std::string& accessToken, const std::string& cursor,
                              const std::atomic<bool>* interruptFlag, int timeoutSeconds) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    const std::string reply =
        callDropbox(ApiUrl() + "/2/files/list_folder/continue", CursorArgument(cursor) + "}",
                    headers, timeoutSeconds, interruptFlag);
    ChangePage page;
    Change change;
    // Walks entries by index until one has no .tag string. One Change is reused for every entry,
    // so contentHash is cleared first to keep a folder or deleted entry from carrying the previous
    // file's hash.
    for (int i = 0; getJsonStringAt(reply, "{'entries'[*{'.tag'", i, change.tag); ++i) {
        getJsonStringAt(reply, "{'entries'[*{'path_lower'", i, change.pathLower);
        change.contentHash.clear();
        getJsonStringAt(reply, "{'entries'[*{'content_hash'", i, change.contentHash);
        page.changes.push_back(change);
    }
    if (!getJsonString(reply.c_str(), "{'cursor'", page.cursor) || page.cursor.empty()) {
        throw Brisvane::Error("The reply has no cursor");
    }
    // has_more that is absent or not a boolean reads as false, which ends paging.
    page.hasMore = Value(reply, "{'has_more'", JsonBool) == "true";
    return page;
}

Metadata getMetadata(const std::string& accessToken, const std::string& path,
                     const std::atomic<bool>* interruptFlag, int timeoutSeconds) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    Metadata metadata;
    std::string reply;
    try {
        reply = callDropbox(ApiUrl() + "/2/files/get_metadata", JsonArgument(path, false), headers,
                            timeoutSeconds, interruptFlag);
    } catch (const HttpError& e) {
        // The not_found tag is searched for in the error message, ignoring case; a match returns a
        // Metadata with exists false, and every other HTTP error is rethrown.
        if (FindNoCase(e.message(), "path/not_found/") != std::string::npos) {
            return metadata;
        }
        throw;
    }
    std::string tag;
    metadata.exists = true;
    // Any successful reply counts as existing; only a .tag of "folder" sets isFolder.
    metadata.isFolder = getJsonString(reply.c_str(), "{'.tag'", tag) && tag == "folder";
    getJsonString(reply.c_str(), "{'content_hash'", metadata.contentHash);
    return metadata;
}

}  // namespace Dropbox

// Watching the cloud for changes the way Dropbox's own clients do: a cursor for the present
// moment of a folder (get_latest_cursor), a long poll on the notify host that answers when
// something under it changes (longpoll, no access token), and the changes since the cursor
// (list_folder/continue).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace Dropbox {

// The notify host's base URL: Dropbox's unless VELMORA_DROPBOX_NOTIFY_URL says otherwise.
std::string NotifyUrl();

// A cursor for the present state of the folder and everything below it ("" is the app
// folder).
std::string getLatestCursor(const std::string& accessToken, const std::string& path,
                            const std::atomic<bool>* interruptFlag = nullptr,
                            int timeoutSeconds = 30);

struct LongpollReply {
    bool changes = false;
    int backoffSeconds = 0;  // wait this long before the next long poll
};
// Waits up to timeoutSeconds (Dropbox takes 30 to 480) for a change under the cursor's
// folder. The request itself may take requestTimeoutSeconds at most.
LongpollReply longpoll(const std::string& cursor, int timeoutSeconds, int requestTimeoutSeconds,
                       const std::atomic<bool>* interruptFlag = nullptr);

struct Change {
    std::string tag;  // "file", "folder" or "deleted"
    std::string pathLower;
    std::string contentHash;  // files only
};
struct ChangePage {
    std::vector<Change> changes;
    std::string cursor;  // where the next call goes on from
    bool hasMore = false;
};
// The changes since the cursor, one page.
ChangePage listFolderContinue(const std::string& accessToken, const std::string& cursor,
                              const std::atomic<bool>* interruptFlag = nullptr,
                              int timeoutSeconds = 30);

struct Metadata {
    bool exists = false;
    bool isFolder = false;
    std::string contentHash;  // files only
};
// What the cloud holds at the path; exists false when nothing is there.
Metadata getMetadata(const std::string& accessToken, const std::string& path,
                     const std::atomic<bool>* interruptFlag = nullptr, int timeoutSeconds = 30);

}  // namespace Dropbox

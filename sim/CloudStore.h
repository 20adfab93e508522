// The cloud: a directory tree on disk with Dropbox's path rules (lookups ignore letter case
// and keep it), metadata (ids, revisions, content hashes) and the three file routes.
// Every operation, the desktop client's included, runs under one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/ChangeJournal.h"
#include "sim/DropboxJson.h"
#include "sim/ListCursor.h"

namespace Sim {

// What a route answers: a status, a body and its type. For status 400 the body is the
// detail that follows "Error in call to API function ...: ".
struct RouteResult {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class CloudStore {
  public:
    // cloudRoot is ROOT/cloud; appFolder ("/Apps/Velmora") is what app tokens see as "/".
    CloudStore(std::string cloudRoot, const std::string& appFolder);

    // bodyFile holds the uploaded bytes; it is moved into place when they are written.
    RouteResult upload(const Json& argument, const std::string& bodyFile);
    RouteResult deletePath(const Json& argument);
    RouteResult getMetadata(const Json& argument);
    // files/list_folder: the entries of one folder ("" is the root), recursive or not, in
    // path order, at most "limit" of them a page. files/list_folder/continue: the rest of
    // the listing, then the changes since the listing's moment.
    RouteResult listFolder(const Json& argument);
    RouteResult listFolderContinue(const Json& argument);
    // files/list_folder/get_latest_cursor: a cursor for now, without listing.
    RouteResult getLatestCursor(const Json& argument);
    // files/list_folder/longpoll: blocks (without the store's lock) until something under
    // the cursor's folder changes or the time-out passes.
    RouteResult longpoll(const Json& argument, int backoffSeconds);
    // The desktop client changed `cloudRelative` (relative to the cloud root) on disk;
    // call with mutex() held.
    void recordClientChange(const std::string& cloudRelative, ChangeKind kind);
    ChangeJournal& journal() { return _journal; }

    const std::string& cloudRoot() const { return _cloudRoot; }
    // The app folder ("/Apps/Velmora"), as seen from the cloud's root.
    std::string appFolder() const { return _appRoot.substr(_cloudRoot.size()); }
    // Held by the desktop client while it changes the tree.
    std::mutex& mutex() { return _mutex; }

    // How an upload treats an item already at its path.
    struct UploadMode {
        std::string mode = "add";  // "add", "overwrite" or "update"
        std::string expectedRev;   // update: the revision the caller last saw
        bool autorename = false;
        bool strictConflict = false;
    };

  private:
    struct Resolved {
        bool exists = false;
        bool isDirectory = false;
        std::string diskPath;     // the item, or where it would be
        std::string displayPath;  // API form with stored letter case
        bool parentIsFile = false;
        bool throughLink = false;  // a symbolic link on the way or at the end
    };
    struct FileRecord {
        std::string id;
        std::string rev;
        std::int64_t mtimeNs = 0;
        std::int64_t size = -1;
        std::string clientModified;
    };

    Resolved resolve(const std::string& apiPath) const;
    // An upload onto an existing item: the answer when it ends there (the unchanged file's
    // metadata, a conflict), else nullopt with target moved to a free name when needed.
    std::optional<RouteResult> settleExisting(Resolved& target, const std::string& path,
                                              const UploadMode& mode, const std::string& bodyFile);
    // The first free "name (n).ext" beside a taken item; path: the upload's path.
    Resolved freeName(const std::string& path, const Resolved& taken) const;
    // The folders above the target that do not exist yet, outermost first.
    std::vector<std::string> missingFolders(const Resolved& target) const;
    // Moves the uploaded body into place and records the change; its metadata or the write
    // failure.
    RouteResult placeUpload(Resolved target, const std::string& bodyFile, const Json& argument);
    // The folder a cursor names (its path gets the stored letter case), or the error answer.
    std::optional<RouteResult> resolveFolder(ListCursor& cursor, Resolved& folder) const;
    // Arguments of list_folder or get_latest_cursor read into a cursor for the present
    // moment, and its folder; the error answer when they do not fit. Under the lock.
    std::optional<RouteResult> cursorAtPresent(const Json& argument, ListCursor& cursor,
                                               Resolved& folder) const;
    // The next page of a listing: the entries after cursor.after.
    RouteResult listPage(ListCursor cursor, const Resolved& folder);
    // The next page of changes after cursor.seq under its folder.
    RouteResult changesPage(ListCursor cursor);
    // A reset answer when the cursor cannot be served any more.
    std::optional<RouteResult> checkServable(const ListCursor& cursor) const;
    Json metadata(const Resolved& item, bool withTag);
    FileRecord& recordFor(const Resolved& item);
    std::string newRev();
    void forgetBelow(const std::string& pathLower);
    // Keeps the display paths of a deleted item and everything below it, for
    // get_metadata's include_deleted.
    void rememberDeleted(const Resolved& item);

    std::string _cloudRoot;
    std::string _appRoot;
    std::mutex _mutex;
    std::map<std::string, FileRecord> _records;   // by path_lower
    std::map<std::string, std::string> _deleted;  // path_lower -> path_display
    std::uint64_t _revCounter = 0;
    std::string _epoch;  // in every cursor: those of another run are refused
    ChangeJournal _journal;
};

// The write error Dropbox gives for what the file system said (an errno value); anything
// else is the service's own fault (500), which clients retry.
RouteResult WriteFailure(int errorNumber);

std::string ToLowerAscii(std::string text);
std::string FormatDropboxTime(std::int64_t seconds);

}  // namespace Sim

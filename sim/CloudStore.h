// The cloud: a directory tree on disk with Dropbox's path rules (lookups ignore letter case
// and keep it), metadata (ids, revisions, content hashes) and the three file routes.
// Every operation, the desktop client's included, runs under one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sim/DropboxJson.h"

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
    // files/list_folder and files/list_folder/continue: the entries of one folder ("" is the
    // root), not recursive, in name order, at most "limit" of them a page.
    RouteResult listFolder(const Json& argument);
    RouteResult listFolderContinue(const Json& argument);

    const std::string& cloudRoot() const { return _cloudRoot; }
    // Held by the desktop client while it changes the tree.
    std::mutex& mutex() { return _mutex; }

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
    // The page of the folder's entries from `offset`; the cursor leads to the next one.
    // From the start, or (for a cursor) after the name given.
    RouteResult listPage(const std::string& apiPath, const std::optional<std::string>& after,
                         std::size_t limit);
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
};

// The write error Dropbox gives for what the file system said (an errno value); anything
// else is the service's own fault (500), which clients retry.
RouteResult WriteFailure(int errorNumber);

std::string ToLowerAscii(std::string text);
std::string FormatDropboxTime(std::int64_t seconds);

}  // namespace Sim

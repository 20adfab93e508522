/*
 * Serves a simulated Dropbox-style cloud from a folder on disk. Each route (upload, delete,
 * get_metadata, list_folder, its continue, latest cursor and longpoll) checks its JSON argument,
 * takes the store's mutex and returns a RouteResult holding a status and a body. resolve maps an
 * API path onto the disk without regard to ASCII case and never follows symlinks. recordFor keeps
 * an id and a revision for each path in _records, and metadata builds answers from them. Uploads,
 * deletes and the desktop client's changes (through recordClientChange) are written to _journal,
 * which list cursors read by sequence number, while _deleted keeps removed paths for
 * include_deleted.
 */
#include "sim/CloudStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include "sim/ContentHash.h"
#include "sim/ListCursor.h"
#include "sim/StagedFiles.h"

namespace fs = std::filesystem;

namespace Sim {

namespace {

// These patterns appear only in the text of 400 answers. CheckPath does not match against them: it
// checks the leading slash, trailing characters and components directly.
constexpr const char* kUploadPattern = R"((/(.|[\r\n])*)|(ns:[0-9]+(/.*)?)|(id:.*))";
constexpr const char* kLookupPattern =
    R"((/(.|[\r\n])*|id:.*)|(rev:[0-9a-f]{9,})|(ns:[0-9]+(/.*)?))";
constexpr const char* kListPattern = R"((/(.|[\r\n])*)?|id:.*|(ns:[0-9]+(/.*)?))";
// Dropbox's largest page for list_folder, and the simulator's page when none is asked for.
constexpr std::int64_t kMaxListLimit = 2000;
// The longest longpoll Dropbox allows, in seconds.
constexpr std::int64_t kMaxLongpollSeconds = 480;

// Endpoint errors are status 409, with a body that ErrorBody builds from the summary text and the
// tagged error object.
RouteResult Conflict(const std::string& summary, const Json& error) {
    return {409, ErrorBody(summary, error)};
}

// Argument errors are status 400 with a plain-text body, not JSON.
RouteResult BadRequest(const std::string& detail) {
    return {400, detail, "text/plain; charset=utf-8"};
}

// A union value in Dropbox's JSON form: Tag("not_found") gives {".tag": "not_found"}.
Json Tag(const std::string& tag) {
    return Json{{".tag", tag}};
}

// Nests the tag under a member of its own name: MalformedPath("path") gives
// {".tag":"path","path":{".tag":"malformed_path"}} with the summary "path/malformed_path/.".
RouteResult MalformedPath(const std::string& errorTag) {
    Json error = Tag(errorTag);
    error[errorTag] = Tag("malformed_path");
    return Conflict(errorTag + "/malformed_path/.", error);
}

// A path that names its way out of the app folder ("." and ".." components), an empty
// component ("//") or a NUL byte, which would cut the name short on disk. The root "/" has
// no components and passes.
bool HasBadComponent(const std::string& path) {
    // The NUL check comes first because the component walk below treats a NUL like any other byte.
    if (path.find('\0') != std::string::npos) {
        return true;
    }
    // Starts at 1 to skip the leading slash that CheckPath has already required. Each pass takes
    // the text up to the next '/' or the end. For "/a//b": start=1 gives "a", then start=3 finds
    // '/' at 3, so the name is empty and the path is rejected. A trailing slash ends the loop
    // without an empty name; CheckPath catches that case separately.
    for (std::size_t start = 1; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name(path.data() + start, end - start);
        if (name.empty() || name == "." || name == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Checks the "path" argument; empty when it is fine, else the 400 or 409 answer.
std::optional<RouteResult> CheckPath(const Json& argument, const char* pattern,
                                     const std::string& where, const std::string& errorTag) {
    // The checks run in this order: a missing field, then a non-string, then a relative path (all
    // 400), then the malformed forms (409).
    if (!argument.is_object() || !argument.contains("path")) {
        return BadRequest(where + ": missing required field 'path'");
    }
    if (!argument["path"].is_string()) {
        return BadRequest(where + ": path: expected string, got " +
                          std::string(argument["path"].type_name()));
    }
    const std::string path = argument["path"].get<std::string>();
    // An empty path or one not starting with '/' gets the 400 that quotes the pattern. Only
    // slash-rooted paths reach the malformed checks.
    if (path.empty() || path[0] != '/') {
        return BadRequest(where + ": path: '" + path + "' did not match pattern '" + pattern + "'");
    }
    // A trailing '/' or trailing whitespace makes a path malformed, except for the root "/"
    // itself, whose size is 1.
    if ((path.size() > 1 &&
         (path.back() == '/' || std::isspace(static_cast<unsigned char>(path.back())))) ||
        HasBadComponent(path)) {
        return MalformedPath(errorTag);
    }
    return std::nullopt;
}

// The modification time in nanoseconds. recordFor compares it with its stored value to notice
// changes made on disk. For example, 1 s plus 5 ns gives 1000000005.
std::int64_t MtimeNs(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// Empty parts are dropped, so "/A//b" gives {"A","b"} and "/" gives no parts at all.
std::vector<std::string> SplitPath(const std::string& apiPath) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : apiPath) {
        if (c == '/') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

// When there is no '/', rfind returns npos, and npos+1 wraps to 0, so the whole string is
// returned. For example, "/a/b.txt" gives "b.txt".
std::string LastName(const std::string& displayPath) {
    return displayPath.substr(displayPath.rfind('/') + 1);
}

// The type names used in 400 messages. Integers, unsigned integers and floats all read "number",
// and arrays read "list". Every other type falls to "null".
const char* JsonTypeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return "string";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::array:
            return "list";
        case Json::value_t::object:
            return "object";
        default:
            return "null";
    }
}

// An optional boolean field: its value, or Dropbox's 400 when it has another type.
std::optional<RouteResult> ReadBool(const Json& argument, const char* name, const char* where,
                                    bool& value) {
    // An absent field leaves `value` at whatever default the caller set.
    if (!argument.contains(name)) {
        return std::nullopt;
    }
    const Json& field = argument[name];
    if (!field.is_boolean()) {
        return BadRequest(std::string(where) + ": " + name + ": expected boolean, got " +
                          JsonTypeName(field));
    }
    value = field.get<bool>();
    return std::nullopt;
}

constexpr const char* kUploadArgument = "HTTP header \"Dropbox-API-Arg\"";

// The upload's mode ("add", "overwrite" or "update" with its rev), autorename and
// strict_conflict; Dropbox's 400 when one cannot be read.
std::optional<RouteResult> ReadUploadMode(const Json& argument, CloudStore::UploadMode& mode) {
    // The mode may be a bare string ("add") or an object ({".tag":"update","update":REV}). The rev
    // is read from the "update" member and is "" when that member is absent or the mode is a bare
    // string. The check for an unknown tag runs only after the tag is known to be a string.
    if (argument.contains("mode")) {
        const Json& m = argument["mode"];
        const Json tag = m.is_object() ? m.value(".tag", Json()) : m;
        if (!tag.is_string()) {
            return BadRequest(std::string(kUploadArgument) + ": mode: expected union, got " +
                              JsonTypeName(m));
        }
        mode.mode = tag.get<std::string>();
        if (mode.mode == "update") {
            const Json rev = m.is_object() ? m.value("update", Json("")) : Json("");
            if (!rev.is_string()) {
                return BadRequest(std::string(kUploadArgument) +
                                  ": mode.update: expected string, got " + JsonTypeName(rev));
            }
            mode.expectedRev = rev.get<std::string>();
        }
        if (mode.mode != "add" && mode.mode != "overwrite" && mode.mode != "update") {
            return BadRequest(std::string(kUploadArgument) + ": mode: unknown tag '" + mode.mode +
                              "'");
        }
    }
    // Both flags are written through pointers into `mode`. The first flag that is not a boolean
    // ends the loop with its 400.
    for (const auto& [name, value] :
         {std::pair<const char*, bool*>{"autorename", &mode.autorename},
          std::pair<const char*, bool*>{"strict_conflict", &mode.strictConflict}}) {
        if (auto bad = ReadBool(argument, name, kUploadArgument, *value)) {
            return *bad;
        }
    }
    return std::nullopt;
}

// The 409 of an upload whose path is taken by a file or a folder.
RouteResult UploadConflict(const std::string& kind) {
    // The body has the form
    // {".tag":"path","reason":{".tag":"conflict","conflict":{".tag":KIND}},"upload_session_id":...}.
    // The session id is a fresh random token on every answer.
    Json reason = Tag("conflict");
    reason["conflict"] = Tag(kind);
    Json error = Tag("path");
    error["reason"] = reason;
    error["upload_session_id"] = "pid_upload_session:" + RandomToken(20);
    return Conflict("path/conflict/" + kind + "/.", error);
}

}  // namespace

// Maps an errno from creating the parent folders or renaming the body into one of three 409
// reasons. For example, ENOSPC gives "path/insufficient_space/.". Any other errno gives a bare 500
// with an empty body.
RouteResult WriteFailure(int errorNumber) {
    std::string reason;
    switch (errorNumber) {
        case ENAMETOOLONG:
        case EINVAL:
        case EILSEQ:
            reason = "malformed_path";
            break;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            reason = "insufficient_space";
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            reason = "no_write_permission";
            break;
        default:
            return {500, "", "text/plain; charset=utf-8"};
    }
    Json failure = Tag("path");
    failure["reason"] = Tag(reason);
    return Conflict("path/" + reason + "/.", failure);
}

// Folds only A to Z ('A' is 65 and 'a' is 97, hence +32). Other bytes, including UTF-8, pass
// through unchanged. Case-insensitive lookup and path_lower therefore ignore case only for ASCII
// letters.
std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return text;
}

// Formats a time as UTC in the form Dropbox uses. For example, 0 gives "1970-01-01T00:00:00Z".
std::string FormatDropboxTime(std::int64_t seconds) {
    const auto value = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&value, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// _appRoot is a plain concatenation, so the separator must come from appFolder. _epoch is random
// for each store, so cursors from another store instance are answered with reset.
// create_directories here throws if the app folder cannot be made.
CloudStore::CloudStore(std::string cloudRoot, const std::string& appFolder)
    : _cloudRoot(std::move(cloudRoot)), _appRoot(_cloudRoot + appFolder), _epoch(RandomHex(8)) {
    fs::create_directories(_appRoot);
}

// Walks the components in order. While the prefix still exists, it looks at the current directory:
// a symlink sets throughLink, a non-directory sets parentIsFile, and otherwise it scans for a
// case-insensitive match (skipping staging names) and adopts the stored spelling. After the first
// miss, the remaining components keep the caller's spelling. For example, with "/Docs" on disk,
// "/docs/new/x" gives displayPath "/Docs/new/x" with exists false.
CloudStore::Resolved CloudStore::resolve(const std::string& apiPath) const {
    Resolved result;
    std::string disk = _appRoot;
    bool exists = true;
    const std::vector<std::string> parts = SplitPath(apiPath);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string name = parts[i];
        if (exists) {
            std::error_code error;
            const fs::file_status parent = fs::symlink_status(disk, error);
            if (fs::is_symlink(parent)) {
                // Never followed: a link could lead out of the cloud.
                result.throughLink = true;
                exists = false;
            } else if (!fs::is_directory(parent)) {
                result.parentIsFile = true;
                exists = false;
            } else {
                bool found = false;
                // If the directory cannot be opened, the loop runs zero times and the component
                // counts as missing. If two stored names differ only in case, whichever the
                // iteration reaches first is used.
                for (const auto& entry : fs::directory_iterator(disk, error)) {
                    const std::string stored = entry.path().filename().string();
                    if (ToLowerAscii(stored) == ToLowerAscii(name) && !IsStagingName(stored)) {
                        name = stored;
                        found = true;
                        break;
                    }
                }
                exists = found;
            }
        }
        disk += "/" + name;
        result.displayPath += "/" + name;
    }
    // lstat rather than stat, so a final component that is itself a link is detected rather than
    // followed.
    struct stat status {};
    result.exists = exists && ::lstat(disk.c_str(), &status) == 0;
    if (result.exists && S_ISLNK(status.st_mode)) {
        result.throughLink = true;
        result.exists = false;
    }
    result.isDirectory = result.exists && S_ISDIR(status.st_mode);
    result.diskPath = disk;
    return result;
}

// Nine hex digits of the pre-incremented counter, then six hex digits of the low 24 bits of the
// current time. For example, counter 1 with low time bits 0xabcdef gives "000000001abcdef". The
// counter makes every rev from one store distinct.
std::string CloudStore::newRev() {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%09llx%06x",
                  static_cast<unsigned long long>(++_revCounter),
                  static_cast<unsigned>(std::time(nullptr) & 0xFFFFFF));
    return buffer;
}

// _records is keyed by path_lower, and operator[] creates a missing record. The id is set once and
// survives new revisions until forgetBelow erases the key. For files, a different mtime or size
// from what was stored means a new rev, and the stored client_modified is cleared so it is not
// reported for the new contents. Callers hold _mutex, since this changes _records and _revCounter.
CloudStore::FileRecord& CloudStore::recordFor(const Resolved& item) {
    FileRecord& record = _records[ToLowerAscii(item.displayPath)];
    if (record.id.empty()) {
        record.id = "id:" + RandomToken(22);
    }
    if (!item.isDirectory) {
        struct stat status {};
        ::stat(item.diskPath.c_str(), &status);
        // A change made on disk (by the desktop client) is a new revision.
        if (record.rev.empty() || record.mtimeNs != MtimeNs(status) ||
            record.size != static_cast<std::int64_t>(status.st_size)) {
            record.rev = newRev();
            record.mtimeNs = MtimeNs(status);
            record.size = static_cast<std::int64_t>(status.st_size);
            record.clientModified.clear();
        }
    }
    return record;
}

// withTag is false for upload answers and true for listings, get_metadata and delete. Folders get
// only name, the two paths and id. server_modified is the mtime in whole seconds, which
// client_modified falls back to. The content hash is computed from the disk on every call.
Json CloudStore::metadata(const Resolved& item, bool withTag) {
    FileRecord& record = recordFor(item);
    Json meta;
    if (withTag) {
        meta[".tag"] = item.isDirectory ? "folder" : "file";
    }
    meta["name"] = LastName(item.displayPath);
    meta["path_lower"] = ToLowerAscii(item.displayPath);
    meta["path_display"] = item.displayPath;
    meta["id"] = record.id;
    if (item.isDirectory) {
        return meta;
    }
    const std::string modified = FormatDropboxTime(record.mtimeNs / 1000000000);
    meta["client_modified"] = record.clientModified.empty() ? modified : record.clientModified;
    meta["server_modified"] = modified;
    meta["rev"] = record.rev;
    meta["size"] = record.size;
    meta["is_downloadable"] = true;
    meta["content_hash"] = ContentHashOfFile(item.diskPath);
    return meta;
}

// Must run before the item is removed, because for a folder it walks the disk to record every
// descendant. Each descendant's display path is its disk path with _appRoot cut off, so it uses
// the stored spelling. Staging files are skipped, and the walk stops at its first error.
void CloudStore::rememberDeleted(const Resolved& item) {
    _deleted[ToLowerAscii(item.displayPath)] = item.displayPath;
    if (!item.isDirectory) {
        return;
    }
    std::error_code error;
    const std::size_t rootLength = _appRoot.size();
    for (fs::recursive_directory_iterator it(item.diskPath, error), end; !error && it != end;
         it.increment(error)) {
        const std::string display = it->path().string().substr(rootLength);
        if (!IsStagingName(it->path().filename().string())) {
            _deleted[ToLowerAscii(display)] = display;
        }
    }
}

// _records is ordered. This starts at the first key not below pathLower and erases while keys
// equal pathLower or begin with pathLower plus "/". It stops at the first key that does neither.
void CloudStore::forgetBelow(const std::string& pathLower) {
    for (auto it = _records.lower_bound(pathLower); it != _records.end();) {
        if (it->first == pathLower || it->first.rfind(pathLower + "/", 0) == 0) {
            it = _records.erase(it);
        } else {
            break;
        }
    }
}

// The path checks need no shared state, so they run before the lock. The order is: mode, resolve,
// then a link in the path (malformed) or a file where a folder should be (conflict). An existing
// target may then be answered outright or renamed by settleExisting before placeUpload moves the
// body in.
RouteResult CloudStore::upload(const Json& argument, const std::string& bodyFile) {
    if (auto bad = CheckPath(argument, kUploadPattern, kUploadArgument, "path")) {
        return *bad;
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    const std::string path = argument["path"].get<std::string>();
    UploadMode mode;
    if (auto bad = ReadUploadMode(argument, mode)) {
        return *bad;
    }
    Resolved target = resolve(path);
    if (target.throughLink) {
        return MalformedPath("path");
    }
    if (target.parentIsFile) {
        return UploadConflict("file");
    }
    if (target.exists) {
        if (auto answer = settleExisting(target, path, mode, bodyFile)) {
            return *answer;
        }
    }
    return placeUpload(target, bodyFile, argument);
}

// Identical contents (same size and hash) without strict_conflict return the current metadata and
// record no change. overwrite, or update whose rev matches, returns nullopt, so the file is
// replaced under the same name. add, a stale update, or a folder at the path needs a new name:
// with autorename, "/a.txt" becomes "/a (1).txt"; without it, the answer is a conflict. recordFor
// runs first, so a change made on disk since the caller's read makes its rev stale.
std::optional<RouteResult> CloudStore::settleExisting(Resolved& target, const std::string& path,
                                                      const UploadMode& mode,
                                                      const std::string& bodyFile) {
    bool mustRename = true;
    if (!target.isDirectory) {
        const FileRecord& record = recordFor(target);
        std::error_code error;
        const bool same = fs::file_size(bodyFile, error) == fs::file_size(target.diskPath, error) &&
                          ContentHashOfFile(bodyFile) == ContentHashOfFile(target.diskPath);
        // strict_conflict treats identical contents like different ones: a conflict for add
        // and for update with a stale rev, a new revision for overwrite.
        if (same && !mode.strictConflict) {
            return RouteResult{200, DumpDropboxStyle(metadata(target, false))};
        }
        mustRename =
            mode.mode == "add" || (mode.mode == "update" && record.rev != mode.expectedRev);
    }
    if (mustRename && !mode.autorename) {
        return UploadConflict(target.isDirectory ? "folder" : "file");
    }
    if (mustRename) {
        target = freeName(path, target);
    }
    return std::nullopt;
}

// The stem ends at the last dot unless there is none or the dot comes first. "report.tar.gz"
// becomes "report.tar (1).gz" and ".bashrc" becomes ".bashrc (1)". Each candidate is resolved
// afresh, and the first number n from 1 whose name does not exist is returned.
CloudStore::Resolved CloudStore::freeName(const std::string& path, const Resolved& taken) const {
    const std::string name = LastName(taken.displayPath);
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? "" : name.substr(stem.size());
    const std::string parent = path.substr(0, path.rfind('/'));
    for (int n = 1;; ++n) {
        Resolved candidate =
            resolve(parent + "/" + stem + " (" + std::to_string(n) + ")" + extension);
        if (!candidate.exists) {
            return candidate;
        }
    }
}

// Checks each proper prefix of the display path. "/a/b/c.txt" checks "/a" and then "/a/b", and the
// missing ones come back top-down. It must run before placeUpload creates them, or nothing would
// be reported as missing.
std::vector<std::string> CloudStore::missingFolders(const Resolved& target) const {
    std::vector<std::string> folders;
    for (auto slash = target.displayPath.find('/', 1); slash != std::string::npos;
         slash = target.displayPath.find('/', slash + 1)) {
        const Resolved folder = resolve(target.displayPath.substr(0, slash));
        if (!folder.exists) {
            folders.push_back(folder.displayPath);
        }
    }
    return folders;
}

// Steps: collect the missing folders, create them, rename the body over the target (an existing
// file there is replaced), then journal the folders followed by the file. Removing the _deleted
// entry stops get_metadata with include_deleted from reporting the new file as deleted. A string
// client_modified is stored as given and is shown until the file next changes on disk.
RouteResult CloudStore::placeUpload(Resolved target, const std::string& bodyFile,
                                    const Json& argument) {
    // The folders this upload makes are changes of their own, reported before the file.
    const std::vector<std::string> newFolders = missingFolders(target);
    std::error_code error;
    fs::create_directories(fs::path(target.diskPath).parent_path(), error);
    if (error) {
        return WriteFailure(error.value());
    }
    // The body is already on disk beside the cloud: moving it into place is atomic.
    fs::rename(bodyFile, target.diskPath, error);
    if (error) {
        return WriteFailure(error.value());
    }
    for (const std::string& folder : newFolders) {
        _journal.record(ChangeKind::Folder, folder);
    }
    // Look again: the item exists now, under the letter case the caller gave.
    target = resolve(target.displayPath);
    _journal.record(ChangeKind::File, target.displayPath);
    _deleted.erase(ToLowerAscii(target.displayPath));
    FileRecord& record = recordFor(target);
    if (argument.contains("client_modified") && argument["client_modified"].is_string()) {
        record.clientModified = argument["client_modified"].get<std::string>();
    }
    return {200, DumpDropboxStyle(metadata(target, false))};
}

// The root always gets malformed_path, and a missing item gets not_found (its summary ends in
// ".."). The metadata is built before anything is removed, so the answer describes the item as it
// was.
RouteResult CloudStore::deletePath(const Json& argument) {
    if (auto bad = CheckPath(argument, kLookupPattern, "request body", "path_lookup")) {
        return *bad;
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    const std::string path = argument["path"].get<std::string>();
    const Resolved target = resolve(path);
    if (target.throughLink) {
        return MalformedPath("path_lookup");
    }
    if (path == "/" || !target.exists) {
        Json error = Tag("path_lookup");
        error["path_lookup"] = Tag(path == "/" ? "malformed_path" : "not_found");
        return Conflict(path == "/" ? "path_lookup/malformed_path/." : "path_lookup/not_found/..",
                        error);
    }
    Json body;
    body["metadata"] = metadata(target, true);
    if (argument.contains("parent_rev")) {
        // Deletes only the revision the caller has seen; a folder has no revision.
        if (!argument["parent_rev"].is_string()) {
            return BadRequest("request body: parent_rev: expected string, got " +
                              std::string(argument["parent_rev"].type_name()));
        }
        // A folder with parent_rev always conflicts, since metadata gives a folder no "rev". A
        // file conflicts when its current rev differs from the one given.
        if (target.isDirectory || body["metadata"]["rev"] != argument["parent_rev"]) {
            const std::string kind = target.isDirectory ? "folder" : "file";
            Json reason = Tag("conflict");
            reason["conflict"] = Tag(kind);
            Json error = Tag("path_write");
            error["path_write"] = reason;
            return Conflict("path_write/conflict/" + kind + "/.", error);
        }
    }
    // rememberDeleted must walk the tree before remove_all empties it. The journal gets one
    // Deleted change for the top path only. forgetBelow then drops the ids of the item and
    // everything beneath it.
    rememberDeleted(target);
    std::error_code error;
    fs::remove_all(target.diskPath, error);
    _journal.record(ChangeKind::Deleted, target.displayPath);
    forgetBelow(ToLowerAscii(target.displayPath));
    return {200, DumpDropboxStyle(body)};
}

// The root, given as "/" or "", is turned away with this 400 before CheckPath, which would
// otherwise quote the pattern for "".
RouteResult CloudStore::getMetadata(const Json& argument) {
    if (argument.is_object() && argument.contains("path") && argument["path"].is_string() &&
        (argument["path"] == "/" || argument["path"] == "")) {
        return BadRequest("request body: path: The root folder is unsupported.");
    }
    if (auto bad = CheckPath(argument, kLookupPattern, "request body", "path")) {
        return *bad;
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    const Resolved target = resolve(argument["path"].get<std::string>());
    if (target.throughLink) {
        return MalformedPath("path");
    }
    bool includeDeleted = false;
    if (auto bad = ReadBool(argument, "include_deleted", "request body", includeDeleted)) {
        return *bad;
    }
    // The deleted entry uses the spelling stored when the item was removed. A path that exists
    // again gets its normal metadata even with include_deleted.
    if (!target.exists && includeDeleted) {
        const auto deleted = _deleted.find(ToLowerAscii(target.displayPath));
        if (deleted != _deleted.end()) {
            Json meta = Tag("deleted");
            meta["name"] = LastName(deleted->second);
            meta["path_lower"] = deleted->first;
            meta["path_display"] = deleted->second;
            return {200, DumpDropboxStyle(meta)};
        }
    }
    if (!target.exists) {
        Json error = Tag("path");
        error["path"] = Tag("not_found");
        return Conflict("path/not_found/...", error);
    }
    return {200, DumpDropboxStyle(metadata(target, true))};
}

namespace {

// The 409 that tells a client its cursor is over and it must list again.
RouteResult Reset() {
    return Conflict("reset/...", Tag("reset"));
}

// The root is given as "". Any other path, including a non-string one, goes through CheckPath.
// limit must be an integer from 1 to 2000 and defaults to 2000; 0 gives "limit: 0 is not a valid
// value (1 to 2000)". Only path, recursive and limit go into the cursor.
std::optional<RouteResult> ParseListArguments(const Json& argument, ListCursor& cursor) {
    if (!argument.is_object() || !argument.contains("path")) {
        return BadRequest("request body: missing required field 'path'");
    }
    if (argument["path"] == "/") {
        return BadRequest(
            "request body: path: Specify the root folder as an empty string rather than as "
            "\"/\".");
    }
    if (argument["path"] != "") {
        if (auto bad = CheckPath(argument, kListPattern, "request body", "path")) {
            return *bad;
        }
    }
    bool recursive = false;
    bool includeDeleted = false;
    if (auto bad = ReadBool(argument, "recursive", "request body", recursive)) {
        return *bad;
    }
    if (auto bad = ReadBool(argument, "include_deleted", "request body", includeDeleted)) {
        return *bad;
    }
    std::int64_t limit = kMaxListLimit;
    if (argument.contains("limit")) {
        const Json& value = argument["limit"];
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
            value.get<std::int64_t>() > kMaxListLimit) {
            return BadRequest("request body: limit: " + value.dump() +
                              " is not a valid value (1 to 2000)");
        }
        limit = value.get<std::int64_t>();
    }
    cursor.path = argument["path"].get<std::string>();
    cursor.recursive = recursive;
    cursor.limit = static_cast<std::size_t>(limit);
    return std::nullopt;
}

// The entry continue reports for an item that is gone.
Json DeletedEntry(const std::string& displayPath) {
    Json entry = Tag("deleted");
    entry["name"] = LastName(displayPath);
    entry["path_lower"] = ToLowerAscii(displayPath);
    entry["path_display"] = displayPath;
    return entry;
}

}  // namespace

// The empty path stands for the app root without calling resolve. Its displayPath stays empty, so
// entries become "/" plus their relative path. Otherwise cursor.path is rewritten to the stored
// spelling, which entries then use as their prefix. A missing folder or a file gets a 409 with
// summary "path/not_found/.." or "path/not_folder/..".
std::optional<RouteResult> CloudStore::resolveFolder(ListCursor& cursor, Resolved& folder) const {
    if (cursor.path.empty()) {
        folder.exists = true;
        folder.isDirectory = true;
        folder.diskPath = _appRoot;
        return std::nullopt;
    }
    folder = resolve(cursor.path);
    if (folder.throughLink) {
        return MalformedPath("path");
    }
    if (!folder.exists || !folder.isDirectory) {
        const std::string reason = folder.exists ? "not_folder" : "not_found";
        Json error = Tag("path");
        error["path"] = Tag(reason);
        return Conflict("path/" + reason + "/..", error);
    }
    cursor.path = folder.displayPath;
    return std::nullopt;
}

// Pins the cursor to this store's epoch and the journal's latest sequence, so a later continue
// reports only changes made after this call.
std::optional<RouteResult> CloudStore::cursorAtPresent(const Json& argument, ListCursor& cursor,
                                                       Resolved& folder) const {
    if (auto bad = ParseListArguments(argument, cursor)) {
        return bad;
    }
    if (auto bad = resolveFolder(cursor, folder)) {
        return bad;
    }
    cursor.epoch = _epoch;
    cursor.seq = _journal.latest();
    return std::nullopt;
}

RouteResult CloudStore::listFolder(const Json& argument) {
    ListCursor cursor;
    Resolved folder;
    const std::lock_guard<std::mutex> lock(_mutex);
    if (auto bad = cursorAtPresent(argument, cursor, folder)) {
        return *bad;
    }
    // after "" starts a listing before the first item: every display key begins with "/", so
    // upper_bound("") finds the first key.
    cursor.after = "";
    return listPage(cursor, folder);
}

RouteResult CloudStore::getLatestCursor(const Json& argument) {
    ListCursor cursor;
    Resolved folder;
    const std::lock_guard<std::mutex> lock(_mutex);
    if (auto bad = cursorAtPresent(argument, cursor, folder)) {
        return *bad;
    }
    // Does not set after, which listFolder sets to start a listing. The cursor carries only the
    // folder, flags, epoch and current sequence.
    return {200, DumpDropboxStyle(Json{{"cursor", EncodeCursor(cursor)}})};
}

// Reset when the cursor comes from another store instance or the journal cannot serve its
// sequence. Reset also when any later change deletes the folder or an ancestor (IsUnder takes the
// child first), or when the folder is no longer a directory now. A root cursor, whose path is
// empty, skips the two folder checks.
std::optional<RouteResult> CloudStore::checkServable(const ListCursor& cursor) const {
    if (cursor.epoch != _epoch || !_journal.canServe(cursor.seq)) {
        return Reset();
    }
    // A cursor whose folder was deleted (or one of the folders above it) is over, even if a
    // folder of that name has been made again since.
    const std::string folderLower = ToLowerAscii(cursor.path);
    for (const Change& change : _journal.since(cursor.seq)) {
        const std::string lower = ToLowerAscii(change.pathDisplay);
        if (change.kind == ChangeKind::Deleted && !folderLower.empty() &&
            (lower == folderLower || IsUnder(folderLower, lower, true))) {
            return Reset();
        }
    }
    if (!cursor.path.empty()) {
        const Resolved folder = resolve(cursor.path);
        if (!folder.exists || !folder.isDirectory) {
            return Reset();
        }
    }
    return std::nullopt;
}

// A cursor that still has `after` is partway through its first listing, so the folder is resolved
// again (reset if gone) and paging resumes. Otherwise it reads journal changes.
RouteResult CloudStore::listFolderContinue(const Json& argument) {
    if (!argument.is_object() || !argument.contains("cursor") || !argument["cursor"].is_string()) {
        return BadRequest("request body: missing required field 'cursor'");
    }
    auto cursor = DecodeCursor(argument["cursor"].get<std::string>());
    if (!cursor) {
        return BadRequest("Invalid \"cursor\" parameter");
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    if (auto reset = checkServable(*cursor)) {
        return *reset;
    }
    if (cursor->after) {
        Resolved folder;
        if (resolveFolder(*cursor, folder)) {
            return Reset();
        }
        return listPage(*cursor, folder);
    }
    return changesPage(*cursor);
}

// Paging uses upper_bound(after), so each page resumes after the last key sent, even if items
// appeared or vanished between pages. cursor.seq is never changed here, so changes made during
// paging are reported later by changesPage. With items /a, /a/x and /b and limit 2, the first page
// sends /a and /a/x with after "/a/x"; the second sends /b and clears after.
RouteResult CloudStore::listPage(ListCursor cursor, const Resolved& folder) {
    // Staging files are not part of the cloud, and links are never followed out of it.
    std::map<std::string, Resolved> items;  // by path_display: parents before their entries
    std::error_code error;
    // Returns whether to descend into the entry. Files and links return false, so
    // disable_recursion_pending keeps the recursive walk from entering them.
    auto add = [&](const fs::directory_entry& entry, const std::string& relative) {
        const std::string name = entry.path().filename().string();
        if (IsStagingName(name) || entry.is_symlink(error)) {
            return false;
        }
        Resolved item;
        item.diskPath = entry.path().string();
        item.displayPath = folder.displayPath + "/" + relative;
        struct stat status {};
        item.exists = ::lstat(item.diskPath.c_str(), &status) == 0;
        item.isDirectory = item.exists && S_ISDIR(status.st_mode);
        if (item.exists) {
            items[item.displayPath] = item;
        }
        return item.isDirectory;
    };
    if (cursor.recursive) {
        for (fs::recursive_directory_iterator it(folder.diskPath, error), end; !error && it != end;
             it.increment(error)) {
            if (!add(*it, fs::relative(it->path(), folder.diskPath).string())) {
                it.disable_recursion_pending();
            }
        }
    } else {
        for (const auto& entry : fs::directory_iterator(folder.diskPath, error)) {
            add(entry, entry.path().filename().string());
        }
    }
    Json entries = Json::array();
    auto it = items.upper_bound(cursor.after.value_or(""));
    for (; it != items.end() && entries.size() < cursor.limit; ++it) {
        entries.push_back(metadata(it->second, true));
        cursor.after = it->first;
    }
    const bool more = it != items.end();
    if (!more) {
        // The listing is complete: from here on the cursor reads the journal.
        cursor.after.reset();
    }
    Json body;
    body["entries"] = entries;
    body["cursor"] = EncodeCursor(cursor);
    body["has_more"] = more;
    return {200, DumpDropboxStyle(body)};
}

// Keeps changes under the folder (only direct children unless recursive) and reports each path
// once, at its newest change, in its current state. With changes 5 (/a added), 6 (/b added) and 7
// (/a deleted) and limit 1: 5 is skipped, /b is sent with seq 6, then 7 finds the page full. The
// next call, starting after 6, sends /a as deleted.
RouteResult CloudStore::changesPage(ListCursor cursor) {
    const std::string folderLower = ToLowerAscii(cursor.path);
    std::vector<Change> relevant;
    std::map<std::string, std::uint64_t> newest;  // path_lower -> its newest change
    for (Change& change : _journal.since(cursor.seq)) {
        const std::string lower = ToLowerAscii(change.pathDisplay);
        if (IsUnder(lower, folderLower, cursor.recursive)) {
            newest[lower] = change.seq;
            relevant.push_back(std::move(change));
        }
    }
    // Each path once, where it last changed, with what it is now.
    Json entries = Json::array();
    bool more = false;
    for (const Change& change : relevant) {
        if (newest[ToLowerAscii(change.pathDisplay)] != change.seq) {
            continue;
        }
        if (entries.size() == cursor.limit) {
            more = true;
            break;
        }
        const Resolved item = resolve(change.pathDisplay);
        entries.push_back(item.exists ? metadata(item, true) : DeletedEntry(change.pathDisplay));
        cursor.seq = change.seq;
    }
    // A complete page moves the cursor to the latest sequence, so unrelated changes are not
    // scanned again.
    if (!more) {
        cursor.seq = _journal.latest();
    }
    Json body;
    body["entries"] = entries;
    body["cursor"] = EncodeCursor(cursor);
    body["has_more"] = more;
    return {200, DumpDropboxStyle(body)};
}

// The timeout is checked before the cursor is decoded, and defaults to 30 seconds. The mutex is
// held only for checkServable and released before waiting, so other routes can record changes
// meanwhile.
RouteResult CloudStore::longpoll(const Json& argument, int backoffSeconds) {
    if (!argument.is_object() || !argument.contains("cursor") || !argument["cursor"].is_string()) {
        return BadRequest("request body: missing required field 'cursor'");
    }
    // Dropbox takes 30 to 480 seconds; shorter waits are allowed here so tests stay short.
    std::int64_t timeout = 30;
    if (argument.contains("timeout")) {
        const Json& value = argument["timeout"];
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
            value.get<std::int64_t>() > kMaxLongpollSeconds) {
            return BadRequest("request body: timeout: " + value.dump() +
                              " is not a valid value (1 to 480)");
        }
        timeout = value.get<std::int64_t>();
    }
    const auto cursor = DecodeCursor(argument["cursor"].get<std::string>());
    if (!cursor) {
        return BadRequest("Invalid \"cursor\" parameter");
    }
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (auto reset = checkServable(*cursor)) {
            return *reset;
        }
    }
    const std::string folderLower = ToLowerAscii(cursor->path);
    const bool recursive = cursor->recursive;
    // Wakes for any change a continue would report, and also for the folder or an ancestor being
    // deleted, which would make the next continue a reset.
    const bool changed = _journal.waitFor(
        cursor->seq,
        [&](const Change& change) {
            const std::string lower = ToLowerAscii(change.pathDisplay);
            return IsUnder(lower, folderLower, recursive) ||
                   (change.kind == ChangeKind::Deleted && !folderLower.empty() &&
                    (lower == folderLower || IsUnder(folderLower, lower, true)));
        },
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout));
    // backoff appears only when positive.
    Json body{{"changes", changed}};
    if (backoffSeconds > 0) {
        body["backoff"] = backoffSeconds;
    }
    return {200, DumpDropboxStyle(body)};
}

// cloudRelative is relative to the cloud root. Only paths strictly inside the app folder are
// recorded, as the part after _appRoot. With cloud "/srv/c" and app folder "/Apps/s",
// "Apps/s/a.txt" gives "/a.txt", while "Apps/sx/a" fails the '/' test. A deletion also drops the
// records of the path and everything under it, so an item made again gets a new id.
void CloudStore::recordClientChange(const std::string& cloudRelative, ChangeKind kind) {
    const std::string full = _cloudRoot + "/" + cloudRelative;
    if (full.size() > _appRoot.size() && full.compare(0, _appRoot.size(), _appRoot) == 0 &&
        full[_appRoot.size()] == '/') {
        const std::string display = full.substr(_appRoot.size());
        if (kind == ChangeKind::Deleted) {
            forgetBelow(ToLowerAscii(display));
        }
        _journal.record(kind, display);
    }
}

}  // namespace Sim

/*
 * Lists a directory with opendir and readdir and returns each entry's name joined to the folder
 * path, skipping "." and "..". Failures to open or to read are thrown as Brisvane::Error with the
 * errno as code.
 */
#include "common/FolderListing.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/Error.h"
#include "common/Trace.h"
#include "platform/LastError.h"

namespace Windows {

namespace {
struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
}  // namespace

std::vector<std::string> ListFolder(const std::string& folder) {
    // The deleter closes the stream on every way out, including the throws below.
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
    if (directory == nullptr) {
        const int error = errno;
        SetLastErrorFromErrno(error);
        TRACE("ListFolder: Unable to list [%s]: [%s]\n", folder.c_str(), std::strerror(error));
        throw Brisvane::Error(
            "Unable to list the folder \"" + folder + "\": " + std::strerror(error), false, error);
    }
    // "logs" gives "logs/a.txt", while "logs/" is used as it stands.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> entries;
    // readdir signals both the end and a failure with null, so errno is cleared first and a
    // nonzero value afterwards means a failed read.
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries.push_back(prefix + name);
        }
    }
    if (errno != 0) {
        const int error = errno;
        throw Brisvane::Error(
            "Unable to list the folder \"" + folder + "\": " + std::strerror(error), false, error);
    }
    return entries;
}

}  // namespace Windows

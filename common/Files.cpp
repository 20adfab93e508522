/*
 * Wraps POSIX calls for checking paths, creating directories, cleaning file names, deleting,
 * renaming, sizing, reading and writing files. Failures are reported either by a result (false or
 * -1) plus a trace, or by a thrown Brisvane::Error with a message. For deletion and renaming, that
 * error also carries the errno value. ReadFileContents runs FileExists and FileSize before it
 * opens the file, and RenameFile checks its source with FileExists first.
 */
#include "common/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/FileSentries.h"
#include "common/Trace.h"

namespace {

// Removes trailing separators but keeps a root "/".
std::string WithoutTrailingSeparators(const char* path) {
    // Trimming stops at one character, so "/a/b//" becomes "/a/b", while "/" and "///" both end as
    // "/".
    std::string copy(path);
    while (copy.size() > 1 && copy.back() == '/') {
        copy.pop_back();
    }
    return copy;
}

}  // namespace

bool FileExists(const char* path, bool checkOpen) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    // Trimming means "notes.txt/" is checked as "notes.txt", so a regular file is found even with
    // a trailing separator, where stat on the untrimmed path would report ENOTDIR.
    const std::string copy = WithoutTrailingSeparators(path);
    struct stat status {};
    if (::stat(copy.c_str(), &status) == 0) {
        return true;
    }
    const int error = errno;
    // Only "no such entry" and "a component is not a directory" count as absent. Any other stat
    // failure, such as EACCES, falls through and counts as present unless checkOpen decides
    // otherwise.
    if (error == ENOENT || error == ENOTDIR) {
        return false;
    }
    ASSERT(false);
    TRACE("FileExists: Error accessing [%s] - [%s]\n", copy.c_str(), std::strerror(error));
    bool result = true;
    if (checkOpen) {
        // Opening for reading and writing settles the doubtful case: a path that cannot be opened
        // this way is reported missing.
        std::FILE* const file = std::fopen(copy.c_str(), "r+");
        if (file == nullptr) {
            result = false;
        } else {
            std::fclose(file);
        }
    }
    return result;
}

bool DirectoryExists(const char* path) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void CreateDirectoryIfNecessary(const std::string& path) {
    // An existing directory returns at once. A path that exists as a regular file is not a
    // directory, so mkdir is still tried and its EEXIST failure is thrown.
    if (DirectoryExists(path.c_str())) {
        return;
    }
    // The mode 0777 is narrowed by the process umask, and only the last component is created, so a
    // missing parent gives ENOENT.
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int error = errno;
        char message[1024];
        std::snprintf(message, sizeof message, "Couldn't create directory \"%s\": %s", path.c_str(),
                      std::strerror(error));
        throw Brisvane::Error(message, false, 0);
    }
}

bool IsValidFileNameChar(char c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return false;
        default:
            return true;
    }
}

// Each refused character is replaced one for one, so the length is kept: "a:b?c" with '_' gives
// "a_b_c".
std::string MakeValidFileName(const std::string& name, char replacement) {
    std::string result = name;
    for (char& c : result) {
        if (!IsValidFileNameChar(c)) {
            c = replacement;
        }
    }
    return result;
}

void RemoveFile(const char* name) {
    ASSERT(name);
    if (name == nullptr || *name == '\0') {
        return;
    }
    // errno is copied at once, so the message choice and the thrown code both see the unlink
    // failure. ENOENT and EACCES get their own wording; any other errno gets the general one.
    if (::unlink(name) != 0) {
        const int error = errno;
        const char* message = error == ENOENT   ? "File or path not found"
                              : error == EACCES ? "Path/file access error"
                                                : "Unable to access the file";
        throw Brisvane::Error(message, true, error);
    }
}

void RenameFile(const char* newName, const char* oldName, bool overwrite) {
    if (newName == nullptr || *newName == '\0' || oldName == nullptr || *oldName == '\0') {
        ASSERT_FAILED("Bad arguments to RenameFile!");
        throw Brisvane::Error("Invalid arguments");
    }
    // The source is checked first so that a missing source gets its own message rather than the
    // errno mapping below.
    if (!FileExists(oldName)) {
        ASSERT_FAILED("RenameFile: Source file does not exit!");
        throw Brisvane::Error("The source file does not exist");
    }
    // rename(2) replaces the target atomically; without overwrite an existing target is an
    // error, as the caller expects.
    const int result = overwrite
                           ? ::rename(oldName, newName)
                           : ::renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE);
    if (result != 0) {
        const int error = errno;
        // EEXIST comes from the no-replace branch when newName exists. Whatever message is chosen,
        // the errno is kept as the error's code.
        const char* message = error == ENOENT   ? "File or path not found"
                              : error == EEXIST ? "The destination file already exists"
                              : error == EINVAL ? "Name contains invalid characters"
                                                : "Unable to move the file";
        throw Brisvane::Error(message, true, error);
    }
}

std::int32_t FileSize(const char* path) {
    struct stat status {};
    // A null path takes the same -1 return as a failed stat; callers treat -1 as the only failure
    // signal.
    if (path == nullptr || ::stat(path, &status) != 0) {
        ASSERT_FAILED("_stat failed!");
        TRACE("File \"%s\" can not be accessed.\n", path != nullptr ? path : "");
        return -1;
    }
    return static_cast<std::int32_t>(status.st_size);
}

std::int32_t ReadFileContents(const char* path, char** buffer, std::int32_t maximum) {
    if (path == nullptr || *path == '\0') {
        TRACE("ReadFileContents: No filename!.\n");
        return -1;
    }
    if (!FileExists(path)) {
        TRACE("ReadFileContents: File [%s] does not exist.\n", path);
        return -1;
    }
    const std::int32_t size = FileSize(path);
    if (size == -1) {
        TRACE("ReadFileContents: Unable to compute the size of file [%s].\n", path);
        return -1;
    }
    // A negative maximum, or one at least the size, means the whole file: for a 100-byte file,
    // maximum 40 reads 40, while -1 or 200 read 100.
    const std::int32_t wanted = (maximum >= 0 && maximum < size) ? maximum : size;

    bool allocated = false;
    // A caller-supplied buffer must already hold wanted bytes and is not zero-terminated here;
    // only an allocated buffer gets the extra byte and terminator.
    if (*buffer == nullptr) {
        *buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(wanted) + 1));
        if (*buffer == nullptr) {
            return -1;
        }
        (*buffer)[wanted] = '\0';
        allocated = true;
    }
    // fail frees only a buffer this call allocated and resets *buffer, so the caller never holds a
    // freed pointer. A caller's own buffer is left as it was.
    auto fail = [&]() {
        if (allocated) {
            std::free(*buffer);
            *buffer = nullptr;
        }
        return -1;
    };

    std::FILE* const file = std::fopen(path, "rb");
    if (file == nullptr) {
        char line[512];
        std::snprintf(line, sizeof line, "ReadFileContents: File \"%s\" cannot be opened", path);
        TRACE("%s.\n", line);
        return fail();
    }
    const CloseFileSentry closer(file);
    const std::size_t got = std::fread(*buffer, 1, static_cast<std::size_t>(wanted), file);
    // A short count without a stream error, where the file ended sooner than stat said, is not a
    // failure: the bytes actually read are returned.
    if (got < static_cast<std::size_t>(wanted) && std::ferror(file) != 0) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "ReadFileContents: Trouble reading %d bytes from file \"%s\". Read only %d",
                      wanted, path, static_cast<int>(got));
        TRACE("%s.\n", line);
        return fail();
    }
    return static_cast<std::int32_t>(got);
}

void WriteNewFile(const char* path, const void* bytes, std::size_t count) {
    // O_EXCL makes creation fail when the path exists, and O_NOFOLLOW makes it fail when the last
    // component is a symbolic link. Mode 0600 limits access to the owner.
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        TRACE("WriteNewFile: Failed to create file [%s]: [%s].\n", path, std::strerror(errno));
        throw Brisvane::Error("Unable to open the file");
    }
    const ssize_t written = ::write(descriptor, bytes, count);
    // close is evaluated first, so the descriptor is released even when the write came up short. A
    // single write call must deliver all count bytes.
    if (::close(descriptor) != 0 || written != static_cast<ssize_t>(count)) {
        TRACE("WriteNewFile: Failed to write to file [%s].\n", path);
        throw Brisvane::Error("Unable to write to the file");
    }
}

void WriteToFile(const char* path, const void* bytes, std::size_t count, bool append, bool binary) {
    // "a+" appends and creates, while "w" truncates or creates; 'b' is added for binary mode.
    std::string mode = append ? "a+" : "w";
    if (binary) {
        mode += 'b';
    }
    std::FILE* const file = std::fopen(path, mode.c_str());
    if (file == nullptr) {
        TRACE("WriteToFile: Failed to open file [%s].\n", path);
        throw Brisvane::Error("Unable to open the file");
    }
    std::size_t written = std::fwrite(bytes, 1, count, file);
    // A close that fails after a full write means buffered data may be lost, so written is zeroed
    // to reach the error below. For example, count 10, fwrite 10 and a failing fclose leave
    // written at 0, which throws.
    if (std::fclose(file) != 0 && written == count) {
        written = 0;  // the data did not reach the file
    }
    if (written < count) {
        ASSERT_FAILED("Failed to write the entire buffer!");
        TRACE("WriteToFile: Failed to write to file [%s] - only wrote [%d] of [%d] characters.\n",
              path, static_cast<int>(written), static_cast<int>(count));
        throw Brisvane::Error("Unable to write to the file");
    }
}

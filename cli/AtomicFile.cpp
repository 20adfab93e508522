/*
 * Picks one of three ways to write a path and carries it out. Classify looks at the path with
 * lstat and, for a link, with stat. Replace goes through PendingFile: a mkostemp file beside the
 * target is given its mode, written, fsynced, closed and renamed over the target. InPlace opens
 * the FIFO or device itself. Descriptor and PendingFile close the descriptor and remove the
 * temporary file when an exception leaves early. OutputFileProblem uses the same Classify and then
 * checks permissions, so its answer follows the branch WriteFileAtomically would take.
 */
#include "cli/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

enum class WriteKind { Replace, InPlace, Refuse };

struct Target {
    WriteKind kind = WriteKind::Refuse;
    bool throughLink = false;
    std::string problem;  // with Refuse: "is a directory", or the system's error
};

// lstat first, so a link is seen as a link; only a link to a FIFO or character device is followed.
// For example, a link to a pipe gives InPlace with throughLink true.
Target Classify(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // A missing target is not an error: the rename creates it.
        if (errno == ENOENT) {
            return {WriteKind::Replace, false, {}};
        }
        return {WriteKind::Refuse, false, std::strerror(errno)};
    }
    const bool link = S_ISLNK(status.st_mode);
    // A dangling link, whose target stat cannot reach, is refused as a link.
    if (link && ::stat(path.c_str(), &status) != 0) {
        return {WriteKind::Refuse, true, "is a symbolic link"};
    }
    // From here, status describes what a link points to, or the file itself when there is no link.
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
        return {WriteKind::InPlace, link, {}};
    }
    if (link) {
        return {WriteKind::Refuse, true, "is a symbolic link"};
    }
    if (S_ISREG(status.st_mode)) {
        return {WriteKind::Replace, false, {}};
    }
    return {WriteKind::Refuse, false,
            S_ISDIR(status.st_mode) ? "is a directory" : "is not a regular file"};
}

std::string Folder(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A descriptor closed on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return _fd; }
    // Closes now, so that a failure to close can be reported.
    bool close() {
        // _fd is cleared before closing, so the destructor never closes the descriptor a second
        // time, even when this close fails.
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

  private:
    int _fd;
};

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; a count of zero is treated as a failure too, so the
        // loop cannot spin without progress.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        done += static_cast<std::size_t>(count);
    }
}

// The temporary file until it has been renamed: removed on every other way out. Its name
// is short and hidden ("." + the start of the target's name + random letters), so that it
// fits wherever the target's name fits and no textfile collector reads it half-written.
class PendingFile {
  public:
    // The name part is cut to 64 characters: target "out/report.csv" gives
    // "out/.report.csv.XXXXXX" before mkostemp fills in the X's.
    explicit PendingFile(const std::string& target)
        : _name(Folder(target) + "/." +
                std::filesystem::path(target).filename().string().substr(0, 64) + ".XXXXXX"),
          _file(Make(_name)) {}
    ~PendingFile() {
        if (!_renamed) {
            ::unlink(_name.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(const std::string& text, mode_t mode) const {
        // The mode is set on the descriptor before any text is written, and fchmod ignores the
        // umask, so the renamed file has exactly mode.
        if (::fchmod(_file.get(), mode) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        WriteAll(_file.get(), text);
        if (::fsync(_file.get()) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
    }
    void renameTo(const std::string& target) {
        // Closing before the rename means a failed close is reported and the target is left
        // untouched.
        if (!_file.close() || ::rename(_name.c_str(), target.c_str()) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        _renamed = true;
    }

  private:
    // Fills in the random part of name and opens the new file.
    static int Make(std::string& name) {
        // mkostemp rewrites the template in place, so it works on a writable copy, and the
        // filled-in name is stored back for the destructor's unlink.
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        name.assign(buffer.data());
        return fd;
    }

    std::string _name;
    Descriptor _file;
    bool _renamed = false;
};

void WriteInPlace(const std::string& path, const std::string& text, bool throughLink) {
    // Non-blocking open: a FIFO without a reader fails at once (ENXIO) instead of waiting.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                             (throughLink ? 0 : O_NOFOLLOW)));
    if (file.get() < 0) {
        throw std::runtime_error(errno == ENXIO ? "nobody reads the FIFO" : std::strerror(errno));
    }
    struct stat status {};
    // The descriptor is checked again with fstat, because a regular file may have taken the path's
    // place between Classify and open.
    if (::fstat(file.get(), &status) != 0 ||
        !(S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))) {
        throw std::runtime_error("it was replaced while it was opened");
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    // O_NONBLOCK is cleared once the open has succeeded, so writes to a full pipe wait instead of
    // failing with EAGAIN.
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    WriteAll(file.get(), text);
    if (!file.close()) {
        throw std::runtime_error(std::strerror(errno));
    }
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    const Target target = Classify(path);
    switch (target.kind) {
        case WriteKind::Replace: {
            PendingFile pending(path);
            pending.write(text, mode);
            pending.renameTo(path);
            return;
        }
        case WriteKind::InPlace:
            WriteInPlace(path, text, target.throughLink);
            return;
        case WriteKind::Refuse:
            break;
    }
    // A problem that starts with "is " becomes "it is a directory"; a system error message is
    // passed on unchanged.
    throw std::runtime_error(target.problem.starts_with("is ") ? "it " + target.problem
                                                               : target.problem);
}

std::string OutputFileProblem(const std::string& path) {
    const Target target = Classify(path);
    if (target.kind == WriteKind::Refuse) {
        return target.problem.starts_with("is ") ? "'" + path + "' " + target.problem
                                                 : "'" + path + "': " + target.problem;
    }
    if (target.kind == WriteKind::InPlace) {
        // For a FIFO or device, only write permission on the path itself is checked.
        return ::access(path.c_str(), W_OK) == 0 ? "" : "'" + path + "' is not writable";
    }
    const std::string folder = Folder(path);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return "the folder of '" + path + "' does not exist";
    }
    // Creating the temporary file and renaming it need both write and search permission on the
    // folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0
               ? ""
               : "the folder of '" + path + "' is not writable";
}

/*
 * Reads a whole small file through one descriptor that ReadOnlyFile closes on every return. Each
 * check uses fstat on that descriptor rather than the path, so type, owner, mode and size are
 * judged for the very file that is read. The read itself asks for one byte beyond the limit to
 * catch a file that grew. On a failed or oversized read, the buffer is zeroed before it is
 * dropped.
 */
#include "cli/LimitedFile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The descriptor of the file being read, closed on every way out.
class ReadOnlyFile {
  public:
    // With noFollow, opening a symbolic link fails with ELOOP, which is reported as a System
    // problem.
    ReadOnlyFile(const std::string& path, bool noFollow)
        // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
        : _fd(::open(path.c_str(),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0))) {}
    ~ReadOnlyFile() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int fd() const { return _fd; }

  private:
    int _fd;
};

LimitedRead Problem(ReadProblem problem, int error = 0, mode_t mode = 0) {
    LimitedRead read;
    read.problem = problem;
    read.error = error;
    read.mode = mode;
    return read;
}

}  // namespace

LimitedRead ReadLimitedFile(const std::string& path, const FileRules& rules) {
    const ReadOnlyFile file(path, rules.privateToUser);
    if (file.fd() < 0) {
        return Problem(ReadProblem::System, errno);
    }
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) {
        return Problem(ReadProblem::System, errno);
    }
    // A directory opens read-only without error, so it is caught here and reported as EISDIR.
    if (S_ISDIR(status.st_mode)) {
        return Problem(ReadProblem::System, EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        return Problem(ReadProblem::NotRegular);
    }
    if (rules.privateToUser && status.st_uid != ::geteuid()) {
        return Problem(ReadProblem::OtherOwner);
    }
    // The mask 077 catches any group or other bit: mode 0640 is refused as Shared, with 0640 kept
    // for the message.
    if (rules.privateToUser && (status.st_mode & 077) != 0) {
        return Problem(ReadProblem::Shared, 0, status.st_mode & 07777);
    }
    // The size from fstat gives only an early refusal; the read below catches a file that grew
    // since.
    if (static_cast<std::size_t>(status.st_size) > rules.maxBytes) {
        return Problem(ReadProblem::TooLarge);
    }
    // The file may grow while it is read: one byte more than the limit tells.
    LimitedRead read;
    read.text.resize(rules.maxBytes + 1);
    std::size_t done = 0;
    while (done < read.text.size()) {
        const ssize_t count = ::read(file.fd(), read.text.data() + done, read.text.size() - done);
        // An interrupted read is retried, not reported.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            const int error = errno;
            explicit_bzero(read.text.data(), read.text.size());
            return Problem(ReadProblem::System, error);
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    if (done > rules.maxBytes) {
        explicit_bzero(read.text.data(), read.text.size());
        return Problem(ReadProblem::TooLarge);
    }
    // Shrinking never reallocates, so no copy of a secret is left behind.
    explicit_bzero(read.text.data() + done, read.text.size() - done);
    read.text.resize(done);
    return read;
}

std::string SizeText(std::size_t bytes) {
    // MiB is used only for exact multiples: 4194304 gives "4 MiB", 65536 gives "64 KiB", and 1500
    // truncates to "1 KiB".
    return bytes >= (1U << 20) && bytes % (1U << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                                          : std::to_string(bytes >> 10) + " KiB";
}

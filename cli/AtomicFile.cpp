#include "cli/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// The temporary file until it has been renamed: closed and removed on every other way out.
class PendingFile {
  public:
    explicit PendingFile(const std::string& target) : _name(target + ".XXXXXX") {
        std::vector<char> name(_name.begin(), _name.end());
        name.push_back('\0');
        _fd = ::mkstemp(name.data());
        if (_fd < 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        _name.assign(name.data());
    }
    ~PendingFile() {
        if (_fd >= 0) {
            ::close(_fd);
        }
        if (!_renamed) {
            ::unlink(_name.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(const std::string& text, mode_t mode) const {
        if (::fchmod(_fd, mode) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t count = ::write(_fd, text.data() + done, text.size() - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                throw std::runtime_error(std::strerror(errno));
            }
            done += static_cast<std::size_t>(count);
        }
        if (::fsync(_fd) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
    }
    void renameTo(const std::string& target) {
        const int fd = _fd;
        _fd = -1;
        if (::close(fd) != 0 || ::rename(_name.c_str(), target.c_str()) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        _renamed = true;
    }

  private:
    std::string _name;
    int _fd = -1;
    bool _renamed = false;
};

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    PendingFile pending(path);
    pending.write(text, mode);
    pending.renameTo(path);
}

// An upload's body on its way in: written to a staging file as it arrives, so that a large
// upload never sits in memory, and removed when done with unless it was moved into place.
// Bytes past Dropbox's limit for one upload are counted but not kept.
#pragma once

#include <cstdint>
#include <string>

namespace Sim {

class UploadBody {
  public:
    // Dropbox refuses a single upload of more than 150 MiB.
    static constexpr std::uint64_t kMaxSize = std::uint64_t{150} * 1024 * 1024;

    // Creates the staging file in `folder` (beside the cloud, on the same file system).
    explicit UploadBody(const std::string& folder);
    ~UploadBody();
    UploadBody(const UploadBody&) = delete;
    UploadBody& operator=(const UploadBody&) = delete;

    // Takes the next bytes; always true, so that the whole request is read before it is
    // answered and the keep-alive connection stays in step.
    bool append(const char* data, std::size_t length);
    // Flushes what was written; false when a write failed (errno value in *errorNumber).
    bool finish(int* errorNumber);

    const std::string& path() const { return _path; }
    std::uint64_t size() const { return _size; }
    bool tooLarge() const { return _size > kMaxSize; }

  private:
    std::string _path;
    int _fd = -1;
    int _error = 0;
    std::uint64_t _size = 0;
};

}  // namespace Sim

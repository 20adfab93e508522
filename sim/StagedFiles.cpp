/*
 * Reads files whole, and writes them through a staging file in the target's own folder that is
 * then renamed over the target, so a reader sees either the old contents or the new ones. Every
 * staging name carries a fixed mark, which IsStagingName looks for so that directory scans can
 * pass over files still being written.
 */
#include "sim/StagedFiles.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/ContentHash.h"

namespace fs = std::filesystem;

namespace Sim {

namespace {

constexpr const char* kStagingMark = ".sim-";

}  // namespace

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    // Only a stream error fails the read: an empty file gives empty bytes and true.
    if (in.bad()) {
        return false;
    }
    bytes = std::move(out).str();
    return true;
}

std::string ReadWhole(const std::string& path) {
    std::string bytes;
    ReadWhole(path, bytes);
    return bytes;
}

bool WriteAtomically(const std::string& path, const std::string& bytes, int* errorNumber) {
    // A short name beside the target: a long target name must not make it too long.
    const std::string staging = fs::path(path).parent_path().string() + "/" + StagingName();
    std::error_code ignored;
    {
        // Cleared first so that an errno left by an earlier call is not reported; EIO is used when
        // the stream failed without setting one.
        errno = 0;
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            if (errorNumber != nullptr) {
                *errorNumber = errno != 0 ? errno : EIO;
            }
            out.close();
            fs::remove(staging, ignored);
            return false;
        }
    }
    std::error_code error;
    // The rename replaces an existing target in one step; when it fails, the staging file is
    // removed as well.
    fs::rename(staging, path, error);
    if (error) {
        if (errorNumber != nullptr) {
            *errorNumber = error.value();
        }
        fs::remove(staging, ignored);
        return false;
    }
    return true;
}

std::string StagingName() {
    return kStagingMark + RandomHex(6) + ".tmp";
}

bool IsStagingName(const std::string& name) {
    return name.find(kStagingMark) != std::string::npos;
}

}  // namespace Sim

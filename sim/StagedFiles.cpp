#include "sim/StagedFiles.h"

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

bool WriteAtomically(const std::string& path, const std::string& bytes) {
    const std::string staging = path + kStagingMark + RandomHex(6) + ".tmp";
    std::error_code ignored;
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            out.close();
            fs::remove(staging, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(staging, path, error);
    if (error) {
        fs::remove(staging, ignored);
        return false;
    }
    return true;
}

bool IsStagingName(const std::string& name) {
    return name.find(kStagingMark) != std::string::npos;
}

}  // namespace Sim

// An upload whose body cannot be written into the cloud's file system gets the write error
// Dropbox gives for that cause, not a bare 500.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tests/sim/SimApi.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct UnwritableCase {
    const char* name;
    // Makes the simulator's cloud unwritable in one way; false (with *why) when that way
    // cannot bind here.
    bool (*breakCloud)(const DropboxSimFixture& sim, std::string* why);
    void (*mendCloud)(const DropboxSimFixture& sim);
    const char* body;  // the exact answer, with status 409
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

std::string CloudRoot(const DropboxSimFixture& sim) {
    return fs::weakly_canonical(sim.cloudAppFolder() + "/../..").string();
}

// A full disk, as far as the simulator can tell: a file-size limit makes its writes fail with
// EFBIG. Binds for root too. Only the soft limit moves, so that it can be lifted again
// without CAP_SYS_RESOURCE.
bool LimitFileSize(const DropboxSimFixture& sim, std::string* why) {
    constexpr rlim_t kLimit = 16384;  // a quarter of the upload
    rlimit limit{};
    if (::prlimit(sim.pid(), RLIMIT_FSIZE, nullptr, &limit) != 0 || limit.rlim_max < kLimit) {
        *why = "cannot lower the simulator's file-size limit";
        return false;
    }
    limit.rlim_cur = kLimit;
    if (::prlimit(sim.pid(), RLIMIT_FSIZE, &limit, nullptr) != 0) {
        *why = "prlimit: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

void LiftFileSizeLimit(const DropboxSimFixture& sim) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
}

// No write permission on the cloud's folder. Root writes there all the same, so the row
// runs only for other users (the file-size limit above covers the same answer path as root).
bool MakeCloudReadOnly(const DropboxSimFixture& sim, std::string* why) {
    if (::geteuid() == 0) {
        *why = "permission bits do not bind for root";
        return false;
    }
    fs::permissions(CloudRoot(sim),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    return true;
}

void MakeCloudWritable(const DropboxSimFixture& sim) {
    fs::permissions(CloudRoot(sim), fs::perms::owner_write, fs::perm_options::add);
}

class SimUnwritableCloudTest : public testing::TestWithParam<UnwritableCase> {
  protected:
    void SetUp() override {
        // The simulator inherits an ignored SIGXFSZ, so a write past its file-size limit fails
        // with EFBIG instead of ending the process.
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous);
        _sim = std::make_unique<DropboxSimFixture>();
        ::sigaction(SIGXFSZ, &previous, nullptr);
    }

    std::unique_ptr<DropboxSimFixture> _sim;
};

}  // namespace

TEST_P(SimUnwritableCloudTest, UploadGetsDropboxsWriteError) {
    const UnwritableCase& c = GetParam();
    std::string why;
    if (!c.breakCloud(*_sim, &why)) {
        GTEST_SKIP() << why;
    }
    const std::string bytes(65536, 'b');
    const Reply refused = Upload(*_sim, R"({"path": "/Test_1/big.bin"})", bytes);
    c.mendCloud(*_sim);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, c.body);
    EXPECT_NE(refused.headers.find("Content-Type: application/json"), std::string::npos)
        << refused.headers;
    EXPECT_FALSE(fs::exists(_sim->cloudAppFolder() + "/Test_1/big.bin"));

    // Mended, the same upload goes through.
    EXPECT_EQ(Upload(*_sim, R"({"path": "/Test_1/big.bin"})", bytes).status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SimUnwritableCloudTest,
    testing::Values(
        UnwritableCase{
            "DiskFull", LimitFileSize, LiftFileSizeLimit,
            R"({"error_summary": "path/insufficient_space/.", "error": {".tag": "path", "reason": {".tag": "insufficient_space"}}})"},
        UnwritableCase{
            "ReadOnly", MakeCloudReadOnly, MakeCloudWritable,
            R"({"error_summary": "path/no_write_permission/.", "error": {".tag": "path", "reason": {".tag": "no_write_permission"}}})"}),
    [](const testing::TestParamInfo<UnwritableCase>& info) {
        return std::string(info.param.name);
    });

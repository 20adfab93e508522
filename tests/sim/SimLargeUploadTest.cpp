// An upload over Dropbox's 150 MiB limit: refused as Dropbox does, and streamed through the
// simulator without being held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "curl/Source.h"
#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

// Bytes made up as they are asked for, so the test holds none of them.
class GeneratedSource : public curl::Source {
  public:
    explicit GeneratedSource(std::int32_t length) : _remaining(length) {}
    std::size_t read(char* buffer, std::size_t count) override {
        const auto n = std::min(count, static_cast<std::size_t>(_remaining));
        std::fill_n(buffer, n, 'v');
        _remaining -= static_cast<std::int32_t>(n);
        return n;
    }
    std::int32_t size() override { return _remaining; }

  private:
    std::int32_t _remaining;
};

// The process's peak resident set (VmHWM) in KiB; -1 when it cannot be read.
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace

TEST(SimLargeUpload, OverTheLimitIsRefusedWithoutHoldingTheBody) {
    DropboxSimFixture sim;
    const long before = PeakKiB(sim.pid());
    ASSERT_GT(before, 0);

    GeneratedSource body(160 * 1024 * 1024);
    const curl::HeaderMap headers = {{"Authorization", "Bearer " + sim.token()},
                                     {"Content-Type", "application/octet-stream"},
                                     {"Dropbox-API-Arg", R"({"path": "/big.bin"})"}};
    curl::DataResponse response;
    const int status =
        curl::Request("POST", sim.contentUrl() + "/2/files/upload", &response, &headers, &body,
                      true, 120, false, false, "", curl::DefaultIPResolution);
    EXPECT_EQ(status, 409) << response.data();
    const Json error = Json::parse(response.data(), nullptr, false);
    ASSERT_TRUE(error.is_object()) << response.data();
    EXPECT_EQ(error.value("error_summary", std::string()).rfind("payload_too_large/", 0), 0U);
    EXPECT_EQ(error.value("/error/.tag"_json_pointer, std::string()), "payload_too_large");
    EXPECT_FALSE(std::filesystem::exists(sim.cloudAppFolder() + "/big.bin"));
    // Nothing of the body is left behind beside the cloud either.
    std::size_t leftovers = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(sim.cloudAppFolder() + "/../..")) {
        leftovers += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(leftovers, 0U);

    // A body held in memory would add at least its 160 MiB; streamed, a few buffers.
    const long growthMiB = (PeakKiB(sim.pid()) - before) / 1024;
    EXPECT_LT(growthMiB, 64) << "peak resident set grew by " << growthMiB << " MiB";

    // The simulator still answers.
    EXPECT_EQ(Upload(sim, R"({"path": "/small.bin"})", "small").status, 200);
}

// velmora-check refuses a token the window would refuse, before its run starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/DropboxSimFixture.h"

using namespace testing_support;

namespace {

// Runs the check tool as a child process against a simulated file service and reads back which
// requests reached the simulator.
class CheckTokenCliTest : public testing::Test {
  protected:
    // Runs velmora-check on the simulated client's folder; its exit status.
    int check(const std::string& token) {
        // The token goes in through VELMORA_ACCESS_TOKEN, not on the command line.
        ChildProcess process({VELMORA_CHECK_PATH, "--folder", _sim.localFolder(), "--quiet"},
                             {{"VELMORA_ACCESS_TOKEN", token}});
        const int status = process.wait();
        _errors = process.errors();
        return status;
    }
    // The simulator returns its request log as a JSON array; only each entry's path is kept.
    std::vector<std::string> requestedPaths() const {
        std::string log;
        _sim.control("requests", "{}", &log);
        std::vector<std::string> paths;
        for (const auto& entry : nlohmann::json::parse(log)) {
            paths.push_back(entry["path"]);
        }
        return paths;
    }

    DropboxSimFixture _sim{{true, 200, {}}};
    std::string _errors;
};

TEST_F(CheckTokenCliTest, ShortTokenStopsBeforeAnyRequest) {
    // The first 31 characters of a valid token are refused locally with exit status 2, and the
    // simulator sees no request.
    EXPECT_EQ(check(_sim.token().substr(0, 31)), 2);
    EXPECT_EQ(_errors,
              "velmora-check: the access token was refused (too short): get a new one, or run "
              "'velmora-check authorize'\n");
    EXPECT_TRUE(requestedPaths().empty());
}

TEST_F(CheckTokenCliTest, ExpiredTokenStopsAfterTheCheck) {
    // The simulator expires the token; the tool makes exactly one get_metadata call, exits with 2,
    // and leaves the local app folder absent or empty.
    ASSERT_EQ(_sim.control("token/expire", R"({"token": ")" + _sim.token() + "\"}"), 200);
    EXPECT_EQ(check(_sim.token()), 2);
    EXPECT_EQ(_errors,
              "velmora-check: the access token was refused (expired_access_token): get a new one, "
              "or run 'velmora-check authorize'\n");
    EXPECT_EQ(requestedPaths(), std::vector<std::string>{"/2/files/get_metadata"});
    EXPECT_FALSE(std::filesystem::exists(_sim.localAppFolder()) &&
                 !std::filesystem::is_empty(_sim.localAppFolder()));
}

}  // namespace

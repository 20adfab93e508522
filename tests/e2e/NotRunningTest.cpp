// velmora-check when no process named dropbox runs (the simulator's service is up, but its
// client role is off). velmora-check looks for the client among all processes it can see,
// so it runs in a process namespace of its own (with its own /proc), where no other test's
// simulated client and no real client can be seen; without one the test is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DropboxSimFixture.h"

using namespace testing_support;

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

// The command prefix that runs a program in a new PID namespace with its own /proc: as
// root directly, otherwise inside a user namespace. Empty when neither can be made here.
std::vector<std::string> OwnPidNamespace() {
    std::vector<std::vector<std::string>> candidates;
    if (::geteuid() == 0) {
        candidates.push_back({kUnshare, "--pid", "--fork", "--kill-child", "--mount-proc"});
    }
    candidates.push_back(
        {kUnshare, "--user", "--map-root-user", "--pid", "--fork", "--kill-child", "--mount-proc"});
    for (const auto& prefix : candidates) {
        std::vector<std::string> probe = prefix;
        probe.emplace_back("/bin/true");
        if (::access(kUnshare, X_OK) == 0 && ChildProcess(probe, {}).wait() == 0) {
            return prefix;
        }
    }
    return {};
}

// A process named "dropbox" that is not a Dropbox client: a copy of sleep.
class DecoyClient {
  public:
    DecoyClient() : _program(_dir.file("dropbox")) {
        std::filesystem::copy_file("/bin/sleep", _program);
        _process = std::make_unique<ChildProcess>(std::vector<std::string>{_program, "600"},
                                                  std::map<std::string, std::string>{});
    }

  private:
    TempDir _dir;
    std::string _program;
    std::unique_ptr<ChildProcess> _process;
};

}  // namespace

// A process named dropbox outside the namespace (as another test's simulator would be)
// stays out of sight.
TEST(CheckWithoutClient, SaysDropboxIsNotRunningAndExitsTwo) {
    std::vector<std::string> command = OwnPidNamespace();
    if (command.empty()) {
        GTEST_SKIP() << "no PID namespace can be made here (unshare --pid), and velmora-check "
                        "would see every dropbox process of the machine";
    }
    const DecoyClient decoy;
    DropboxSimFixture sim;
    command.emplace_back(VELMORA_CHECK_PATH);
    ChildProcess check(command, {{"VELMORA_ACCESS_TOKEN", sim.token()},
                                 {"VELMORA_DROPBOX_API_URL", sim.apiUrl()}});
    EXPECT_EQ(check.wait(), 2);
    EXPECT_EQ(check.errors(), "Dropbox is not running on this computer.\n");
}

TEST(CheckWithoutClient, HelpExplainsTheOptionsAndExitCodes) {
    ChildProcess help({VELMORA_CHECK_PATH, "--help"}, {});
    EXPECT_EQ(help.wait(), 0);
    for (const char* text : {"--folder", "--token-env", "--token-file", "--csv", "--transcript",
                             "--quiet", "Exit status: 0", "Ctrl+C"}) {
        EXPECT_NE(help.output().find(text), std::string::npos) << text;
    }
    ChildProcess bad({VELMORA_CHECK_PATH, "--bogus"}, {});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.errors().find("unknown option '--bogus'"), std::string::npos);
}

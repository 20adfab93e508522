// velmora-check when no process named dropbox runs (the simulator's service is up, but its
// client role is off). Runs alone: another test's simulated client would be found.
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/DropboxSimFixture.h"

using namespace testing_support;

TEST(CheckWithoutClient, SaysDropboxIsNotRunningAndExitsTwo) {
    DropboxSimFixture sim;
    ChildProcess check({VELMORA_CHECK_PATH}, {{"VELMORA_ACCESS_TOKEN", sim.token()},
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

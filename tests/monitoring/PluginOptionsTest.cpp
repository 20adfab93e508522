// velmora-check started the way a Nagios command definition starts it: "--name=value" and the
// plugin short options reach the run itself.
#include <gtest/gtest.h>

#include <string>

#include "tests/monitoring/CheckEnvironment.h"
#include "tests/support/ChildProcess.h"

using namespace testing_support;

namespace {

// -t is the run's time limit: a client that never syncs makes the run pass it, and the plugin
// answers UNKNOWN with the thresholds of -w and -c in its perfdata.
TEST(PluginOptions, ShortTimeLimitEndsTheRunAsUnknown) {
    DropboxSimFixture sim({true, 200, {"--client-paused"}});
    sim.control("client/sync");  // brings the app folder down, then syncs nothing more
    TempDir config;
    ChildProcess check({VELMORA_CHECK_PATH, "--folder=" + sim.localFolder(), "--format=nagios",
                        "-w", "20", "-c40", "-t", "3"},
                       CheckEnvironment(sim, config, sim.token()));
    EXPECT_EQ(check.wait(), 3);
    const std::string problem = "the run did not end within its time limit of 3 s (--timeout)";
    EXPECT_EQ(
        check.output().rfind("VELMORA UNKNOWN - " + problem + " | 'upload_folder'=U;20;40;", 0), 0U)
        << check.output();
}

}  // namespace

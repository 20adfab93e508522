// The desktop-client role: both directions, deletions, pause and the faults.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/sim/SimApi.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Polls every 20 ms until the condition holds or the limit (10000 ms by default) passes; one last
// check after the deadline still counts. The client works in the background, so its effects are
// waited for, not read at once.
bool Eventually(const std::function<bool()>& condition, int milliseconds = 10000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

bool Exists(const std::string& path) {
    return fs::exists(path);
}

}  // namespace

// Started as the other tests start it: with the client role, client delay 100 and no extra
// arguments.
TEST(SimSync, CarriesCreationsAndDeletionsBothWays) {
    DropboxSimFixture sim({true, 100, {}});
    // Local to cloud: a folder, then a file in it.
    fs::create_directories(sim.localAppFolder() + "/Test_Up");
    WriteAll(sim.localAppFolder() + "/Test_Up/up.txt", "from local");
    EXPECT_TRUE(Eventually(
        [&] { return ReadAll(sim.cloudAppFolder() + "/Test_Up/up.txt") == "from local"; }));
    // The uploaded file must also be seen through the API, not only on disk in the cloud folder.
    EXPECT_EQ(Rpc(sim, "files/get_metadata", R"({"path": "/Test_Up/up.txt"})").status, 200);

    // Cloud to local through the API.
    ASSERT_EQ(Upload(sim, R"({"path": "/Test_Up/down.txt"})", "from cloud").status, 200);
    EXPECT_TRUE(Eventually(
        [&] { return ReadAll(sim.localAppFolder() + "/Test_Up/down.txt") == "from cloud"; }));

    // A change to a synced file travels too.
    WriteAll(sim.localAppFolder() + "/Test_Up/up.txt", "changed locally");
    EXPECT_TRUE(Eventually(
        [&] { return ReadAll(sim.cloudAppFolder() + "/Test_Up/up.txt") == "changed locally"; }));

    // Deletions: in the cloud through the API, locally on disk.
    ASSERT_EQ(Rpc(sim, "files/delete_v2", R"({"path": "/Test_Up/down.txt"})").status, 200);
    // A cloud deletion removes the local copy.
    EXPECT_TRUE(Eventually([&] { return !Exists(sim.localAppFolder() + "/Test_Up/down.txt"); }));
    fs::remove(sim.localAppFolder() + "/Test_Up/up.txt");
    // A local file deletion, and then the removal of the emptied folder, each reach the cloud.
    EXPECT_TRUE(Eventually([&] { return !Exists(sim.cloudAppFolder() + "/Test_Up/up.txt"); }));
    fs::remove_all(sim.localAppFolder() + "/Test_Up");
    EXPECT_TRUE(Eventually([&] { return !Exists(sim.cloudAppFolder() + "/Test_Up"); }));
    // Nothing comes back after a deletion: two more whole passes, run now.
    ASSERT_EQ(sim.control("client/sync"), 200);
    ASSERT_EQ(sim.control("client/sync"), 200);
    EXPECT_FALSE(Exists(sim.localAppFolder() + "/Test_Up"));
    EXPECT_FALSE(Exists(sim.cloudAppFolder() + "/Test_Up"));
}

TEST(SimSync, PausedClientCarriesOnlyWhenToldToSyncOrResumed) {
    DropboxSimFixture sim({true, 100, {"--client-paused"}});
    fs::create_directories(sim.localAppFolder());
    WriteAll(sim.localAppFolder() + "/paused.txt", "x");
    // Read at once, no waiting: the paused client has made no pass yet.
    EXPECT_FALSE(Exists(sim.cloudAppFolder() + "/paused.txt"));
    // "Sync now" runs one whole pass before it answers.
    ASSERT_EQ(sim.control("client/sync"), 200);
    // No Eventually needed: the pass is over when 200 comes back.
    EXPECT_EQ(ReadAll(sim.cloudAppFolder() + "/paused.txt"), "x");

    // Resumed, the client runs its own passes again, so the next file is waited for.
    ASSERT_EQ(sim.control("client/resume"), 200);
    WriteAll(sim.localAppFolder() + "/resumed.txt", "y");
    EXPECT_TRUE(Eventually([&] { return Exists(sim.cloudAppFolder() + "/resumed.txt"); }));
}

// Paused, up only, no deletions: each check below follows whole "sync now" passes.
TEST(SimSync, FaultsOneDirectionAndNoDeletions) {
    // Paused: every pass below is one "sync now", so each check follows whole passes.
    DropboxSimFixture sim(
        {true, 100, {"--client-paused", "--no-deletions", "--client-direction", "up"}});
    fs::create_directories(sim.localAppFolder());
    WriteAll(sim.localAppFolder() + "/kept.txt", "x");
    ASSERT_EQ(sim.control("client/sync"), 200);
    ASSERT_TRUE(Exists(sim.cloudAppFolder() + "/kept.txt"));
    // A cloud-only file, and a cloud deletion of a file that was synced up, then two passes.
    ASSERT_EQ(Upload(sim, R"({"path": "/cloud-only.txt"})", "y").status, 200);
    ASSERT_EQ(Rpc(sim, "files/delete_v2", R"({"path": "/kept.txt"})").status, 200);
    ASSERT_EQ(sim.control("client/sync"), 200);
    ASSERT_EQ(sim.control("client/sync"), 200);
    EXPECT_FALSE(Exists(sim.localAppFolder() + "/cloud-only.txt")) << "down is off";
    // With deletions off, the local copy stays, yet the up direction does not upload it again.
    EXPECT_TRUE(Exists(sim.localAppFolder() + "/kept.txt")) << "deletions are off";
    EXPECT_FALSE(Exists(sim.cloudAppFolder() + "/kept.txt")) << "and it is not uploaded again";

    // Switched on at run time, the cloud's file comes down.
    ASSERT_EQ(
        sim.control("client/settings", R"({"direction": "both", "propagate_deletions": true})"),
        200);
    ASSERT_EQ(sim.control("client/sync"), 200);
    EXPECT_TRUE(Exists(sim.localAppFolder() + "/cloud-only.txt"));
}

TEST(SimSync, ProcessIsNamedDropboxOnlyWithTheClientRole) {
    DropboxSimFixture withClient({true, 100, {}});
    DropboxSimFixture without;
    // Reads /proc/<pid>/comm (Linux) up to its newline.
    auto comm = [](pid_t pid) {
        std::string name = ReadAll("/proc/" + std::to_string(pid) + "/comm");
        return name.substr(0, name.find('\n'));
    };
    EXPECT_EQ(comm(withClient.pid()), "dropbox");
    EXPECT_EQ(comm(without.pid()), "dropbox-sim");
    // Without the client role, client control calls are refused with 409.
    EXPECT_EQ(without.control("client/pause"), 409);
}

// SIGTERM leads the simulator to exit with status 0.
TEST(SimProgram, StopsCleanlyOnSigterm) {
    DropboxSimFixture sim;
    EXPECT_EQ(sim.stop(), 0);
}

// Both folders are synced down in one pass first, so each side has a synced old.txt.
TEST(SimSync, RemoteFolderDeletionKeepsFilesThatWereNeverSynced) {
    DropboxSimFixture sim({true, 100, {"--client-paused"}});
    ASSERT_EQ(Upload(sim, R"({"path": "/dir/old.txt"})", "old").status, 200);
    ASSERT_EQ(Upload(sim, R"({"path": "/up/old.txt"})", "old").status, 200);
    ASSERT_EQ(sim.control("client/sync"), 200);
    ASSERT_TRUE(Exists(sim.localAppFolder() + "/dir/old.txt"));

    // Cloud deletion against a new local file, and local deletion against a new cloud file.
    ASSERT_EQ(Rpc(sim, "files/delete_v2", R"({"path": "/dir"})").status, 200);
    WriteAll(sim.localAppFolder() + "/dir/new.txt", "never synced");
    fs::remove_all(sim.localAppFolder() + "/up");
    ASSERT_EQ(Upload(sim, R"({"path": "/up/fresh.txt"})", "never synced").status, 200);
    // Three passes give both directions time to settle.
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(sim.control("client/sync"), 200);
    }

    // A file never synced survives its folder's deletion on the other side and is copied across;
    // the synced old files are gone on both sides.
    EXPECT_EQ(ReadAll(sim.localAppFolder() + "/dir/new.txt"), "never synced");
    EXPECT_EQ(ReadAll(sim.cloudAppFolder() + "/dir/new.txt"), "never synced");
    EXPECT_FALSE(Exists(sim.localAppFolder() + "/dir/old.txt"));
    EXPECT_FALSE(Exists(sim.cloudAppFolder() + "/dir/old.txt"));
    EXPECT_EQ(ReadAll(sim.cloudAppFolder() + "/up/fresh.txt"), "never synced");
    EXPECT_EQ(ReadAll(sim.localAppFolder() + "/up/fresh.txt"), "never synced");
    EXPECT_FALSE(Exists(sim.localAppFolder() + "/up/old.txt"));
    EXPECT_FALSE(Exists(sim.cloudAppFolder() + "/up/old.txt"));
}

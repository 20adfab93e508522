/*
 * Checks two things about the lifetime of DropboxSimFixture. First, a constructor that throws
 * after it has launched the simulator must leave no such process behind; the test finds leftovers
 * by scanning /proc command lines for a path argument unique to the test. Second, the fixture
 * publishes its longpoll URL in VELMORA_DROPBOX_NOTIFY_URL while it is alive and removes it when
 * destroyed.
 */
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/DropboxSimFixture.h"
#include "tests/support/TempDir.h"

using testing_support::DropboxSimConfig;
using testing_support::DropboxSimFixture;
using testing_support::TempDir;

namespace {

// True when a process (zombies included) has `marker` in its command line.
bool ProcessWithArgumentExists(const std::string& marker) {
    // When /proc cannot be opened this reports false, so the check at the end of the first test
    // then passes without having looked at anything.
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only all-digit entries are process directories; names such as "self" or "sys" are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // cmdline holds the arguments separated by NUL bytes. The whole buffer is searched, so a
        // marker that is a single argument is found wherever it sits.
        std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find(marker) != std::string::npos) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

TEST(SimFixtureTest, ConstructorThatThrowsLeavesNoSimulatorRunning) {
    // The ready line goes to a file the fixture does not watch, so its constructor gives up
    // after the simulator has been started.
    const TempDir dir;
    // The path lies inside a fresh TempDir, so the marker matches only the simulator this test
    // started.
    const std::string elsewhere = dir.file("ready-elsewhere");
    DropboxSimConfig config;
    config.extraArguments = {"--ready-file", elsewhere};
    // A short limit makes the constructor give up quickly, because the ready line it waits for
    // never arrives.
    config.readyTimeout = std::chrono::milliseconds(1500);
    try {
        const DropboxSimFixture fixture(config);
        ADD_FAILURE() << "the fixture got ready";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "dropbox-sim did not get ready");
    }
    // Runs after the exception has left the constructor, so any simulator still found here was
    // started and never stopped.
    EXPECT_FALSE(ProcessWithArgumentExists(elsewhere));
}

TEST(SimFixtureTest, PointsTheNotifyUrlAtItsOwnListenerWhileItLives) {
    {
        const DropboxSimFixture sim;
        const char* notify = std::getenv("VELMORA_DROPBOX_NOTIFY_URL");
        ASSERT_NE(notify, nullptr);
        EXPECT_EQ(notify, sim.notifyUrl());
        EXPECT_EQ(sim.notifyUrl().rfind("https://localhost:", 0), 0U) << sim.notifyUrl();
        EXPECT_NE(sim.notifyUrl(), sim.apiUrl()) << "longpoll has a listener of its own";
    }
    // Once the fixture's scope has ended, the variable must be unset rather than left pointing at
    // a dead listener.
    EXPECT_EQ(std::getenv("VELMORA_DROPBOX_NOTIFY_URL"), nullptr);
}
